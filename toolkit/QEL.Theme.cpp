/*
 * Decides once, at construction, whether the desktop prefers dark windows, then follows the
 * portal's change signal. The constructor asks the freedesktop portal through PortalDark and runs
 * GnomeDark only when the portal gives no answer. PortalSettingChanged updates dark_ and emits
 * DarkModeChanged only on a real change. qeSessionBus chooses the connection that Instance uses,
 * so without a configured bus nothing waits on one.
 */
#include "QEL.Theme.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString PortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString AppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString ColorSchemeKey = QStringLiteral("color-scheme");

// The portal's value: a number, possibly wrapped in variants (Read wraps it
// twice).
std::optional<unsigned> SchemeValue(QVariant v) {
  // At most four layers are unwrapped, enough for Read's double wrap while bounding a reply that
  // nests deeper. Any integer type is accepted and anything else gives nothing.
  for (int depth = 0; depth < 4 && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
    v = v.value<QDBusVariant>().variant();
  switch (v.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
      return unsigned(v.toUInt());
    default:
      return std::nullopt;
  }
}

// The portal's preference: dark (1) or not (2, 0); nothing when the bus has
// no portal that answers in time.
std::optional<bool> PortalDark(const QDBusConnection& bus) {
  if (!bus.isConnected()) return std::nullopt;
  // ReadOne is the portal's current method; older portals have only Read.
  for (const QString& method : {QStringLiteral("ReadOne"), QStringLiteral("Read")}) {
    QDBusMessage call = QDBusMessage::createMethodCall(PortalService, PortalPath, PortalSettings, method);
    call << AppearanceNamespace << ColorSchemeKey;
    const QDBusMessage reply = bus.call(call, QDBus::Block, TQELTheme::BusTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) {
      if (reply.arguments().isEmpty()) return std::nullopt;
      const std::optional<unsigned> scheme = SchemeValue(reply.arguments().front());
      if (!scheme) return std::nullopt;
      // Any readable value is an answer: 0 and 2 both mean light, and GNOME's setting is then not
      // consulted.
      return *scheme == 1;
    }
    if (reply.errorName() != QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")) return std::nullopt;
  }
  return std::nullopt;
}

// GNOME's preference; light when gsettings is missing, fails or is slow.
bool GnomeDark() {
  QProcess gsettings;
  gsettings.setProcessChannelMode(QProcess::SeparateChannels);
  // gsettings gets no input. Starting and finishing may each take up to GSettingsTimeoutMs.
  gsettings.setStandardInputFile(QProcess::nullDevice());
  gsettings.start(QStringLiteral("gsettings"), {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), ColorSchemeKey});
  if (!gsettings.waitForStarted(TQELTheme::GSettingsTimeoutMs)) return false;
  if (!gsettings.waitForFinished(TQELTheme::GSettingsTimeoutMs)) {
    // A process that does not finish in time is killed and then waited for once more, again with a
    // bound.
    gsettings.kill();
    gsettings.waitForFinished(TQELTheme::GSettingsTimeoutMs);
    return false;
  }
  if (gsettings.exitStatus() != QProcess::NormalExit || gsettings.exitCode() != 0) return false;
  // gsettings prints the string value in single quotes, followed by a newline that trimmed
  // removes.
  return gsettings.readAllStandardOutput().trimmed() == "'prefer-dark'";
}

}  // namespace

QDBusConnection qeSessionBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A set but empty address counts as unset.
  bool configured = address && *address;
  if (!configured) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st{};
    // Without an address, the default socket $XDG_RUNTIME_DIR/bus counts only when it exists and
    // is a socket.
    configured = runtime && *runtime && ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }
  // A connection made only by name is not connected, so callers see isConnected() false and skip
  // the portal.
  if (!configured) return QDBusConnection(QStringLiteral("orvo-no-session-bus"));
  return QDBusConnection::sessionBus();
}

TQELTheme& TQELTheme::Instance() {
  static TQELTheme theme(qeSessionBus());
  return theme;
}

TQELTheme::TQELTheme(const QDBusConnection& bus, QObject* parent) : QObject(parent) {
  const std::optional<bool> portal = PortalDark(bus);
  // A portal answer of light wins over GNOME's setting; gsettings runs only when the portal gives
  // no answer.
  dark_ = portal ? *portal : GnomeDark();
  if (bus.isConnected()) {
    // connect is not const, hence the copy of bus. Without a connection no signal is followed and
    // dark_ keeps the value read above.
    QDBusConnection(bus).connect(PortalService, PortalPath, PortalSettings, QStringLiteral("SettingChanged"), this,
                                 SLOT(PortalSettingChanged(QString, QString, QDBusVariant)));
  }
}

void TQELTheme::PortalSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
  if (ns != AppearanceNamespace || key != ColorSchemeKey) return;
  const std::optional<unsigned> scheme = SchemeValue(value.variant());
  if (!scheme) return;
  const bool dark = *scheme == 1;
  // Repeated signals with the same scheme emit nothing. Since 0 and 2 both count as light, a
  // change between them is silent too.
  if (dark == dark_) return;
  dark_ = dark;
  emit DarkModeChanged(dark);
}
