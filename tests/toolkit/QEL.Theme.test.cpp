// The desktop's colour scheme: the portal on a private bus, GNOME's setting
// through a stand-in gsettings, and no bus at all.
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "QEL.Theme.h"
#include "ToolkitTest.h"

namespace {

// A gsettings of the test's own first in PATH, for the object's life.
class TFakeGSettings {
public:
  // Writes a shell script named gsettings into a directory in the temporary folder whose name
  // carries the process id. The script is made executable by its owner only, and the directory
  // goes at the front of PATH so this script is found first. The destructor restores PATH and
  // removes the directory.
  explicit TFakeGSettings(const std::string& script) {
    dir_ = std::filesystem::temp_directory_path() / ("fake-gsettings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const auto path = dir_ / "gsettings";
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    const char* old = std::getenv("PATH");
    oldPath_ = old ? old : "";
    setenv("PATH", (dir_.string() + ":" + oldPath_).c_str(), 1);
  }
  ~TFakeGSettings() {
    setenv("PATH", oldPath_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }

private:
  std::filesystem::path dir_;
  std::string oldPath_;
};

class Theme : public testing::Test {
protected:
  void SetUp() override {
    ToolkitApp();
    // GTEST_SKIP in SetUp skips the test body, so no portal test runs without a bus.
    if (!bus_.Running()) GTEST_SKIP() << "dbus-daemon is not installed";
  }
  TPrivateBus bus_;
};

// The colour-scheme value the portal reports, whether the portal offers ReadOne or only Read, and
// whether the theme must come out dark.
struct TPortalCase {
  unsigned Scheme;
  bool HasReadOne;
  bool Dark;
  friend void PrintTo(const TPortalCase& c, std::ostream* out) {
    *out << "scheme " << c.Scheme << (c.HasReadOne ? " by ReadOne" : " by Read") << (c.Dark ? " is dark" : " is light");
  }
};

class ThemePortal : public Theme, public testing::WithParamInterface<TPortalCase> {};

TEST_P(ThemePortal, ReadsThePreference) {
  // GNOME's setting would say the opposite: the portal wins.
  TFakeGSettings gnome(GetParam().Dark ? "echo \"'prefer-light'\"" : "echo \"'prefer-dark'\"");
  TFakePortal portal(bus_, GetParam().Scheme, GetParam().HasReadOne);
  ASSERT_TRUE(portal.Registered());
  TQELTheme theme(bus_.Connect());
  EXPECT_EQ(theme.DarkMode(), GetParam().Dark);
}

// 1 is dark; 2 and 0 are light. Values 1 and 2 are tried both through ReadOne and through Read.
INSTANTIATE_TEST_SUITE_P(Table, ThemePortal, testing::Values(
  TPortalCase{1, true, true}, TPortalCase{2, true, false}, TPortalCase{0, true, false},
  TPortalCase{1, false, true}, TPortalCase{2, false, false}));

TEST_F(Theme, FollowsThePortalsChanges) {
  TFakePortal portal(bus_, 2, true);
  ASSERT_TRUE(portal.Registered());
  TQELTheme theme(bus_.Connect());
  ASSERT_FALSE(theme.DarkMode());
  // The spy records each emission and its argument, for the count and values checked below.
  QSignalSpy changed(&theme, &TQELTheme::DarkModeChanged);
  // Other settings and the unchanged value say nothing.
  portal.Change(1, "org.freedesktop.appearance", "accent-color");
  portal.Change(1, "org.gnome.desktop.interface", "color-scheme");
  portal.Change(2);
  portal.Change(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() >= 1; }, 5000));
  EXPECT_TRUE(theme.DarkMode());
  portal.Change(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() >= 2; }, 5000));
  EXPECT_FALSE(theme.DarkMode());
  // Exactly two emissions, true then false, shows the ignored settings sent nothing.
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(changed.at(0).at(0).toBool(), true);
  EXPECT_EQ(changed.at(1).at(0).toBool(), false);
}

TEST_F(Theme, WithoutAPortalAsksGnome) {
  // The script prints prefer-dark only for exactly these arguments, so dark mode proves the theme
  // asked for this key.
  TFakeGSettings gnome("[ \"$*\" = 'get org.gnome.desktop.interface color-scheme' ] && echo \"'prefer-dark'\"");
  EXPECT_TRUE(TQELTheme(bus_.Connect()).DarkMode());
}

// No bus, and a gsettings that fails, hangs or is missing: light, at once.
TEST(ThemeWithoutBus, IsLight) {
  ToolkitApp();
  // A connection name that was never opened gives an unconnected bus.
  const QDBusConnection none("no-such-connection");
  ASSERT_FALSE(none.isConnected());
  {
    TFakeGSettings gnome("echo \"'prefer-dark'\"");
    // Without a bus, gsettings is still asked, and prefer-dark gives dark mode.
    EXPECT_TRUE(TQELTheme(none).DarkMode());
  }
  // A failing gsettings, an answer other than prefer-dark, and a gsettings that hangs must each
  // give light mode.
  for (const char* script : {"exit 1", "echo \"'default'\"", "exec sleep 30"}) {
    TFakeGSettings gnome(script);
    EXPECT_FALSE(TQELTheme(none).DarkMode()) << script;
  }
  const char* old = std::getenv("PATH");
  const std::string path = old ? old : "";
  // A PATH with no gsettings on it at all.
  setenv("PATH", "/nonexistent", 1);
  EXPECT_FALSE(TQELTheme(none).DarkMode());
  setenv("PATH", path.c_str(), 1);
}

TEST(ThemeWithoutBus, SessionBusIsNotConnectedWhenNoneIsConfigured) {
  ToolkitApp();
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string a = address ? address : "", r = runtime ? runtime : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
  // With no bus address and a runtime directory that does not exist, qeSessionBus returns an
  // unconnected bus.
  EXPECT_FALSE(qeSessionBus().isConnected());
  // Each variable is put back as it was, including being unset if it was unset before.
  if (address) setenv("DBUS_SESSION_BUS_ADDRESS", a.c_str(), 1);
  if (runtime) setenv("XDG_RUNTIME_DIR", r.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
