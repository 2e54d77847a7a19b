// The desktop's colour scheme: whether it prefers dark windows, and when that
// changes. Read from the freedesktop appearance portal on the session bus
// ("org.freedesktop.appearance" "color-scheme": 1 prefer dark, 2 prefer light,
// 0 no preference), else from GNOME's setting (gsettings
// org.gnome.desktop.interface color-scheme, 'prefer-dark'), else light. Every
// call to the bus and to gsettings has a short timeout: without a bus or a
// portal the scheme is light, at once.
#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusVariant;

// The session bus when one is configured (DBUS_SESSION_BUS_ADDRESS, or the
// socket $XDG_RUNTIME_DIR/bus); otherwise a connection that is not connected,
// so that nothing tries to start a bus.
QDBusConnection qeSessionBus();

class TQELTheme : public QObject {
  Q_OBJECT
public:
  static constexpr int BusTimeoutMs = 1000;
  static constexpr int GSettingsTimeoutMs = 1000;

  // The desktop's scheme, read through qeSessionBus() on first use.
  static TQELTheme& Instance();

  // Reads the scheme now through bus (not connected: no portal, so GNOME's
  // setting or light) and follows the portal's SettingChanged signal on it.
  explicit TQELTheme(const QDBusConnection& bus, QObject* parent = nullptr);

  // Whether the desktop prefers dark windows.
  bool DarkMode() const { return dark_; }

signals:
  // The portal reported a change of the preference.
  void DarkModeChanged(bool dark);

private slots:
  void PortalSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

private:
  bool dark_ = false;
};
