// Taskbar progress: the launcher-entry signals a listener on a private bus
// receives.
#include <QDBusConnection>
#include <QObject>
#include <QTest>
#include <QVariantMap>

#include <vector>

#include "QEL.AeroPeek.h"
#include "ToolkitTest.h"

namespace {

// Each Update signal as the listener saw it. The defaulted equality lets one EXPECT_EQ compare
// whole vectors, element by element and in order, with Progress compared exactly as a double.
struct TUpdate {
  QString Uri;
  double Progress;
  bool Visible, Urgent;
  bool operator==(const TUpdate&) const = default;
};

// Lets gtest print a mismatched update as readable text instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const TUpdate& u) {
  return out << u.Uri.toStdString() << " progress " << u.Progress << (u.Visible ? " visible" : " hidden") << (u.Urgent ? " urgent" : "");
}

// A QObject so that the bus connection can deliver the signal to its slot. Q_OBJECT needs the moc
// output included at the file's end.
class TLauncherListener : public QObject {
  Q_OBJECT
public:
  std::vector<TUpdate> Updates;
public slots:
  // A key missing from the map converts to 0.0 or false, so an update that leaves out a property
  // still records one entry.
  void Update(const QString& uri, const QVariantMap& properties) {
    Updates.push_back({uri, properties.value("progress").toDouble(), properties.value("progress-visible").toBool(),
                       properties.value("urgent").toBool()});
  }
};

TEST(AeroPeek, SendsLauncherEntryUpdatesOnlyWhenSomethingChanges) {
  ToolkitApp();
  TPrivateBus bus;
  if (!bus.Running()) GTEST_SKIP() << "dbus-daemon is not installed";
  TLauncherListener listener;
  // The empty service matches a signal from any sender. Only the path, interface and member must
  // match what TQELAeroPeek emits.
  ASSERT_TRUE(bus.Connect().connect(QString(), "/org/orvo/setup", "com.canonical.Unity.LauncherEntry", "Update", &listener,
                                    SLOT(Update(QString, QVariantMap))));
  const QString uri = "application://orvo-setup.desktop";
  {
    // Expected trace: 0/10 sends 0.0; the repeat sends nothing; 5/10 sends 0.5; 50001/100000
    // rounds to the same 0.5 and sends nothing; 20/10 sends 1.0, clamped; the first Error sets
    // urgent; the repeat sends nothing; Normal clears urgent; -3/0 sends 0.0; destruction hides
    // the entry.
    TQELAeroPeek peek(nullptr, bus.Connect());
    peek.SetProgress(0, 10);
    peek.SetProgress(0, 10);
    peek.SetProgress(5, 10);
    peek.SetProgress(50001, 100000);  // the same to a thousandth
    peek.SetProgress(20, 10);
    peek.SetState(TQELAeroPeek::TState::Error);
    peek.SetState(TQELAeroPeek::TState::Error);
    peek.SetState(TQELAeroPeek::TState::Normal);
    peek.SetProgress(-3, 0);
  }  // taken off the entry
  const std::vector<TUpdate> expected = {
      {uri, 0.0, true, false}, {uri, 0.5, true, false}, {uri, 1.0, true, false}, {uri, 1.0, true, true},
      {uri, 1.0, true, false}, {uri, 0.0, true, false}, {uri, 0.0, false, false}};
  // qWaitFor runs the event loop until the signals arrive or 5 seconds pass.
  ASSERT_TRUE(QTest::qWaitFor([&] { return listener.Updates.size() >= expected.size(); }, 5000)) << listener.Updates.size();
  EXPECT_EQ(listener.Updates, expected);

  // Hidden by the state already: nothing more to take off.
  listener.Updates.clear();
  {
    // Error shows urgent at 0.0, and None hides the entry. SetProgress(1, 4) shows 0.25 again, so
    // destruction still has a visible entry to hide.
    TQELAeroPeek peek(nullptr, bus.Connect());
    peek.SetState(TQELAeroPeek::TState::Error);
    peek.SetState(TQELAeroPeek::TState::None);
    peek.SetProgress(1, 4);
  }
  const std::vector<TUpdate> second = {{uri, 0.0, true, true}, {uri, 0.0, false, false}, {uri, 0.25, true, false}, {uri, 0.25, false, false}};
  ASSERT_TRUE(QTest::qWaitFor([&] { return listener.Updates.size() >= second.size(); }, 5000));
  EXPECT_EQ(listener.Updates, second);
}

TEST(AeroPeek, WithoutABusDoesNothing) {
  ToolkitApp();
  // A connection under a name never opened is not connected. The test passes as long as these
  // calls return without throwing.
  TQELAeroPeek peek(nullptr, QDBusConnection("no-such-connection"));
  peek.SetProgress(1, 2);
  peek.SetState(TQELAeroPeek::TState::Error);
}

}  // namespace

#include "QEL.AeroPeek.test.moc"
