// What the toolkit's tests share: an offscreen application, a private D-Bus
// session bus, and a stand-in for the desktop's settings portal on it.
#pragma once

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

inline QApplication& ToolkitApp() {
  if (!QApplication::instance()) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "toolkit_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  return *qApp;
}

// A dbus-daemon of the test's own, ended with the object.
class TPrivateBus {
public:
  TPrivateBus() {
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) return;
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--fork", "--nopidfile", "--print-address=1", "--print-pid=1"});
    if (!daemon.waitForFinished(10000) || daemon.exitCode() != 0) return;
    const QStringList lines = QString::fromUtf8(daemon.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
      bool number = false;
      const int pid = line.trimmed().toInt(&number);
      if (number) pid_ = pid;
      else if (line.contains(':')) address_ = line.trimmed();
    }
  }
  ~TPrivateBus() {
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  bool Running() const { return pid_ > 0 && !address_.isEmpty(); }
  // A new connection to the bus.
  QDBusConnection Connect() {
    const QString name = QString("private-bus-%1").arg(counter_++);
    names_ << name;
    return QDBusConnection::connectToBus(address_, name);
  }

private:
  static inline std::atomic<int> counter_{0};
  QString address_;
  pid_t pid_ = 0;
  QStringList names_;
};

// org.freedesktop.portal.Settings at /org/freedesktop/portal/desktop, owning
// org.freedesktop.portal.Desktop on a connection of its own and answering
// from a thread of its own (the code under test calls it blocking from the
// main thread). Old portals have Read only, which wraps the value twice.
class TFakePortal : public QDBusVirtualObject {
public:
  TFakePortal(TPrivateBus& bus, unsigned scheme, bool hasReadOne) : connection_(bus.Connect()), hasReadOne_(hasReadOne) {
    scheme_ = scheme;
    moveToThread(&thread_);
    thread_.start();
    connection_.registerVirtualObject("/org/freedesktop/portal/desktop", this);
    registered_ = connection_.registerService("org.freedesktop.portal.Desktop");
  }
  ~TFakePortal() override {
    connection_.unregisterObject("/org/freedesktop/portal/desktop");
    connection_.unregisterService("org.freedesktop.portal.Desktop");
    thread_.quit();
    thread_.wait();
  }
  bool Registered() const { return registered_; }

  // Changes the setting and tells the bus, as the portal does.
  void Change(unsigned scheme, const QString& ns = "org.freedesktop.appearance", const QString& key = "color-scheme") {
    scheme_ = scheme;
    QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged");
    signal << ns << key << QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
    connection_.send(signal);
  }

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != "org.freedesktop.portal.Settings") return false;
    const QList<QVariant> args = message.arguments();
    const bool readOne = message.member() == "ReadOne" && hasReadOne_;
    if (!readOne && message.member() != "Read") {
      connection.send(message.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod", "no such method"));
      return true;
    }
    if (args.size() != 2 || args[0].toString() != "org.freedesktop.appearance" || args[1].toString() != "color-scheme") {
      connection.send(message.createErrorReply("org.freedesktop.portal.Error.NotFound", "no such setting"));
      return true;
    }
    QVariant value = QVariant::fromValue(QDBusVariant(QVariant::fromValue(unsigned(scheme_))));
    if (!readOne) value = QVariant::fromValue(QDBusVariant(value));
    connection.send(message.createReply(value));
    return true;
  }

private:
  QThread thread_;
  QDBusConnection connection_;
  bool hasReadOne_;
  std::atomic<unsigned> scheme_{0};
  bool registered_ = false;
};
