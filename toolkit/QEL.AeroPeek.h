// Progress on the desktop's taskbar or dock: the launcher entry of the
// installer's desktop file gets a progress bar and, in the error state, asks
// for attention. Sent as com.canonical.Unity.LauncherEntry "Update" signals
// on the session bus; without a bus nothing is sent and nothing fails.
#pragma once

#include <QDBusConnection>
#include <QWidget>

class TQELAeroPeek {
public:
  enum class TState { None, Normal, Error };

  static constexpr const char* ObjectPath = "/org/orvo/setup";
  static constexpr const char* AppUri = "application://orvo-setup.desktop";

  // Progress of form's window, sent on qeSessionBus().
  explicit TQELAeroPeek(QWidget* form);
  // The same, sent on bus.
  TQELAeroPeek(QWidget* form, const QDBusConnection& bus);
  // Takes the progress off the launcher entry.
  ~TQELAeroPeek();
  TQELAeroPeek(const TQELAeroPeek&) = delete;
  TQELAeroPeek& operator=(const TQELAeroPeek&) = delete;

  // Shows value / total (clamped to 0..1; 0 when total is not positive);
  // the None state becomes Normal.
  void SetProgress(int value, int total);
  // None hides the progress; Normal shows it; Error shows it and marks the
  // entry urgent.
  void SetState(TState state);

private:
  // Sends the entry's properties when they differ from those sent last
  // (progress in steps of 1/1000).
  void Send();

  QDBusConnection bus_;
  TState state_ = TState::None;
  double progress_ = 0;
  bool sent_ = false, sentVisible_ = false, sentUrgent_ = false;
  int sentPermille_ = -1;
};
