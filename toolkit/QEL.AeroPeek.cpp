/*
 * Keeps the launcher entry's progress and urgency in step with the installer. SetProgress and
 * SetState store the state, then call Send, which emits an Update signal only when the visible
 * flag, the urgent flag or the progress differs from what was last sent.
 */
#include "QEL.AeroPeek.h"

#include <QDBusMessage>
#include <QVariantMap>

#include <cmath>

#include "QEL.Theme.h"

TQELAeroPeek::TQELAeroPeek(QWidget* form) : TQELAeroPeek(form, qeSessionBus()) {}

TQELAeroPeek::TQELAeroPeek(QWidget* form, const QDBusConnection& bus) : bus_(bus) { (void)form; }

TQELAeroPeek::~TQELAeroPeek() {
  // Only withdraws the entry when a sent signal left it visible or urgent; an entry never sent, or
  // already hidden, needs nothing.
  if (sent_ && (sentVisible_ || sentUrgent_)) {
    state_ = TState::None;
    Send();
  }
}

void TQELAeroPeek::SetProgress(int value, int total) {
  double p = total > 0 ? double(value) / double(total) : 0.0;
  progress_ = p < 0 ? 0 : p > 1 ? 1 : p;
  if (state_ == TState::None) state_ = TState::Normal;
  Send();
}

void TQELAeroPeek::SetState(TState state) {
  state_ = state;
  Send();
}

void TQELAeroPeek::Send() {
  if (!bus_.isConnected()) return;
  const bool visible = state_ != TState::None;
  const bool urgent = state_ == TState::Error;
  const int permille = int(std::lround(progress_ * 1000));
  // Progress is compared in thousandths, so 0.4996 and 0.5004 both give 500 and the second sends
  // nothing.
  if (sent_ && visible == sentVisible_ && urgent == sentUrgent_ && permille == sentPermille_) return;
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(ObjectPath), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                   QStringLiteral("Update"));
  QVariantMap properties;
  properties.insert(QStringLiteral("progress"), progress_);
  properties.insert(QStringLiteral("progress-visible"), visible);
  properties.insert(QStringLiteral("urgent"), urgent);
  signal << QString::fromLatin1(AppUri) << properties;
  // A failed send leaves the last-sent values as they were, so the next call tries again.
  if (!bus_.send(signal)) return;
  sent_ = true;
  sentVisible_ = visible;
  sentUrgent_ = urgent;
  sentPermille_ = permille;
}
