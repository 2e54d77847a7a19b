/*
 * Tests the ORVO product's setup actions against a real setup fixture. They check which actions a
 * run creates and in what order, what the summary lists, how the configuration file is rewritten,
 * what the add-on installer and the integration program are started with, how closing reacts to
 * cancellation, and a whole silent installation. The helpers Actions and Names read CurrentSetup,
 * so each case builds its TSetup, directly or through MakeSetup, before asking for actions or
 * writing options. Environment variables steer the runs: SETUP_WINVER sets the reported Windows
 * version, and ORVO_ADDON_LOG and ORVO_RODURIRE_LOG name the files that the started programs write
 * their arguments to.
 */
#include "Setup.Product.ORVO.Actions.h"
#include "Setup.Product.ORVO.Actions.Prepare.h"
#include "Setup.Product.ORVO.Actions.Uninstall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "FakeSetup.h"
#include "QEL.Classes.StringList.h"
#include "QEL.FileFormats.INI.h"
#include "QEL.Utils.Common.h"
#include "QEL.Utils.FileSystem.h"
#include "RealSetup.h"
#include "Setup.Core.AppRepo.h"
#include "Setup.Core.Extract.h"
#include "Setup.Core.Summary.h"
#include "Setup.Core.Thread.h"
#include "Setup.Product.ORVO.Actions.Close.h"
#include "Setup.Product.ORVO.Actions.Config.h"
#include "Setup.Product.ORVO.Actions.Shortcuts.h"

namespace {

// Reads a file of the source tree as raw bytes. The root is ORVO_SOURCE_DIR when it is set and
// non-empty; otherwise it is three levels above this file, from tests/product to the tree's top. A
// file that cannot be opened yields empty text.
std::string SourceFile(const std::string& rel) {
  const char* source = ::getenv("ORVO_SOURCE_DIR");
  std::filesystem::path root = source && *source
                                   ? std::filesystem::path(source)
                                   : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  std::ifstream in(root / rel, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Waits up to 10 s for a file another process writes to hold a whole line.
std::string WaitForLine(const std::string& path) {
  // 200 tries of 50 ms make the 10 s. Requiring a final newline keeps a half-written line from
  // counting. On timeout the empty result makes the caller's comparison fail.
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

class ORVOActionsTest : public RealSetupTest {
protected:
  // Clearing the log variables keeps programs started by a later test from writing into this
  // test's logs.
  void TearDown() override {
    ::unsetenv("ORVO_ADDON_LOG");
    ::unsetenv("ORVO_RODURIRE_LOG");
    RealSetupTest::TearDown();
  }

  // The run's actions as the worker would create them.
  static std::vector<std::unique_ptr<TSetupAction>> Actions() {
    std::vector<std::unique_ptr<TSetupAction>> list;
    // Each enumerated class is called to construct one action, so the list keeps the product's
    // enumeration order.
    CurrentSetup->ProductInfo().EnumActionClasses([&](TSetupActionClass cls) { list.push_back(cls()); });
    return list;
  }
  static std::string Names() {
    std::string names;
    for (const auto& a : Actions()) {
      TSetupAction* p = a.get();
      // The first matching dynamic type wins. Any action of an unlisted class shows as "?", so it
      // cannot pass the comparison unnoticed.
      const char* name = dynamic_cast<TSetupActionCloseApplications*>(p) ? "Close"
                         : dynamic_cast<TSetupActionPrepare*>(p)         ? "Prepare"
                         : dynamic_cast<TSetupActionAddonsInstall*>(p)   ? "Addons"
                         : dynamic_cast<TSetupActionExtract*>(p)         ? "Extract"
                         : dynamic_cast<TSetupActionConfig*>(p)          ? "Config"
                         : dynamic_cast<TSetupActionIntegrate*>(p)       ? "Integrate"
                         : dynamic_cast<TSetupActionShortcuts*>(p)       ? "Shortcuts"
                         : dynamic_cast<TSetupActionUpdateShellCache*>(p) ? "ShellCache"
                         : dynamic_cast<TSetupActionUninstallIntegration*>(p) ? "UninstallIntegration"
                         : dynamic_cast<TSetupActionUninstallFiles*>(p)  ? "UninstallFiles"
                                                                          : "?";
      // Names are joined by commas with no trailing separator.
      names += (names.empty() ? "" : ",") + std::string(name);
    }
    return names;
  }
};

TEST_F(ORVOActionsTest, TheRunsActionsInOrder) {
  // A Version in Installed/ORVO.ini makes that folder an earlier installation, which is what turns
  // the third case into an update.
  WriteText(Work("Installed/ORVO.ini"), "[System]\r\nVersion=5300\r\n");
  struct Case {
    const char* params;
    const char* winver;  // nullptr: the default 10.0
    bool uninstaller;
    const char* names;
  };
  // Against the first case, portable drops Integrate, an update also drops Shortcuts, Windows 6.3
  // drops ShellCache, and the uninstaller runs only Close and the two uninstall actions.
  const Case cases[] = {
      {"/AUTO=@Dest", nullptr, false, "Close,Prepare,Extract,Config,Integrate,Shortcuts,ShellCache"},
      {"/AUTO=@Dest /PORTABLE", nullptr, false, "Close,Prepare,Extract,Config,Shortcuts,ShellCache"},
      {"/AUTO=@Installed", nullptr, false, "Close,Prepare,Extract,Config,ShellCache"},  // an update
      {"/AUTO=@Dest", "6.3", false, "Close,Prepare,Extract,Config,Integrate,Shortcuts"},
      {"", nullptr, true, "Close,UninstallIntegration,UninstallFiles"},
  };
  for (const Case& c : cases) {
    // The variable is set or cleared in every case so a version cannot leak into the next one.
    if (c.winver) ::setenv("SETUP_WINVER", c.winver, 1);
    else ::unsetenv("SETUP_WINVER");
    // Every "@" becomes the work folder, so "/AUTO=@Dest" names Dest inside it.
    std::string params = std::regex_replace(c.params, std::regex("@"), Work());
    TSetup setup(params, MakeFakeResources(c.uninstaller));
    EXPECT_EQ(Names(), c.names) << c.params << " " << (c.winver ? c.winver : "");
  }
}

TEST_F(ORVOActionsTest, SummaryListsIntegrationThenShortcutsAndTheAddonChoices) {
  struct Case {
    std::string params, integration, text;
  };
  // The default list has the LB2 group with CB4, CB5 and CB3, then the LB1 group with CB1 and CB2.
  // The second case shows RegisterContextMenu=0 removing CB5 and ShortcutDesktop=0 removing CB1.
  // The last case shows ShortcutStartMenu=1 bringing back only CB2 for a portable run.
  const std::string all = "PageIntegration.LB2:\r\n * PageIntegration.CB4\r\n * PageIntegration.CB5\r\n"
                          " * PageIntegration.CB3\r\n\r\nPageIntegration.LB1:\r\n * PageIntegration.CB1\r\n"
                          " * PageIntegration.CB2\r\n";
  const Case cases[] = {
      {"/AUTO=" + Work("D"), "", all},
      {"/AUTO=" + Work("D"), "RegisterContextMenu=0\r\nShortcutDesktop=0\r\n",
       "PageIntegration.LB2:\r\n * PageIntegration.CB4\r\n * PageIntegration.CB3\r\n\r\n"
       "PageIntegration.LB1:\r\n * PageIntegration.CB2\r\n"},
      {"/AUTO=" + Work("D") + " /PORTABLE", "", ""},  // no integration, shortcuts off by default
      {"/AUTO=" + Work("D") + " /PORTABLE", "ShortcutStartMenu=1\r\n",
       "PageIntegration.LB1:\r\n * PageIntegration.CB2\r\n"},
  };
  for (const Case& c : cases) {
    TSetup setup(c.params, MakeFakeResources());
    // The choices are written after the setup exists and before the summary is built, so the
    // summary reflects them.
    setup.Options().WriteSectionText("Integration", c.integration);
    // After the preparation's lines: integration, then shortcuts.
    const std::string summary = BuildSetupSummary();
    // Only the text from the first integration line onward is compared, which ignores the
    // preparation's lines; a summary without such lines compares as empty.
    const size_t integration = summary.find("PageIntegration.");
    EXPECT_EQ(integration == std::string::npos ? "" : summary.substr(integration), c.text)
        << c.params << " / " << c.integration;
  }
  // The add-on's lines, in the order of its choices.
  TSetup setup("/AUTO=" + Work("D"), MakeFakeResources());
  TSetupActionAddonsInstall addons;
  TSetupSummaryBuilder none;
  // With no add-on chosen the action adds nothing, not even its title.
  addons.AddSummary(none);
  EXPECT_EQ(none.ToString(), "");
  setup.Options().WriteBool("Common", "AddonsShortcuts", true);
  setup.Options().WriteBool("Common", "AddonsViewer", true);
  TSetupSummaryBuilder two;
  addons.AddSummary(two);
  // Two chosen add-ons give two lines under the one title.
  EXPECT_EQ(two.ToString(), "PageAddons.Title:\r\n * PageAddons.CB1\r\n * PageAddons.CB3\r\n");
}

TEST_F(ORVOActionsTest, ConfigurationReplacesIntegrationAndSystemAndKeepsTheRest) {
  const std::string dest = Work("ORVO/");
  // Player and Skins must survive untouched, while the stale System keys and Integration entries
  // must not.
  WriteText(dest + "ORVO.ini",
            "[Player]\r\nVolume=70\r\n[System]\r\nOld=1\r\nVersion=4000\r\n[Integration]\r\nStale=1\r\n"
            "[Skins]\r\nCurrent=Aurora\r\n");
  std::vector<std::string> ids;
  // The second run, a portable one, rewrites the file the first run has just written.
  for (const char* params : {" /SILENT", " /SILENT /PORTABLE"}) {
    TSetup& setup = MakeSetup("", {}, "/AUTO=" + dest + params, "German.lng");
    setup.Options().WriteSectionText("Integration", "ShortcutDesktop=0\r\nAssociateWithFiles=1\r\n");
    // The whole System section is replaced. It gets a new ID, DefaultLang from the language file
    // given to MakeSetup, UserMode 1 when installed and 0 when portable, and Version 5402; Old and
    // the old Version are dropped.
    TSetupActionConfig().Execute();
    TQELIniFile ini(dest + "ORVO.ini");
    EXPECT_EQ(ini.ReadSectionText("Player"), "Volume=70\r\n");
    EXPECT_EQ(ini.ReadSectionText("Skins"), "Current=Aurora\r\n");
    EXPECT_EQ(ini.ReadSectionText("Integration"), "ShortcutDesktop=0\r\nAssociateWithFiles=1\r\n");
    const std::string id = ini.ReadString("System", "ID");
    // The ID is a braced, upper-case GUID.
    EXPECT_TRUE(std::regex_match(id, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})")))
        << id;
    ids.push_back(id);
    const std::string userMode = std::string(params).find("PORTABLE") != std::string::npos ? "0" : "1";
    EXPECT_EQ(ini.ReadSectionText("System"),
              "ID=" + id + "\r\nDefaultLang=German.lng\r\nUserMode=" + userMode + "\r\nVersion=5402\r\n");
  }
  // Each run makes a new ID even though the file already held one.
  EXPECT_NE(ids[0], ids[1]);

  // Without integration choices the old ones are gone (an INI file keeps no
  // empty section); a file that cannot be written fails the action with its
  // name.
  const std::string fresh = Work("Fresh/");
  WriteText(fresh + "ORVO.ini", "[Integration]\r\nStale=1\r\n");
  // Erasing the choices leaves no Integration section at all, yet Version is still written.
  MakeSetup("", {}, "/AUTO=" + fresh + " /SILENT").Options().EraseSection("Integration");
  TSetupActionConfig().Execute();
  TQELIniFile ini(fresh + "ORVO.ini");
  EXPECT_EQ(ini.ReadSectionText("Integration"), "");
  EXPECT_EQ(ini.ReadInteger("System", "Version", 0), 5402);
  std::filesystem::remove(fresh + "ORVO.ini");
  // A folder at the file's path makes the write fail. The error message must begin with that path
  // followed by CRLF.
  ASSERT_EQ(::mkdir((fresh + "ORVO.ini").c_str(), 0755), 0);
  try {
    TSetupActionConfig().Execute();
    ADD_FAILURE() << "a folder in place of the file was written";
  } catch (const EInstallerInstallError& e) {
    EXPECT_EQ(e.Message().rfind(fresh + "ORVO.ini\r\n", 0), 0u) << e.Message();
  }
}

TEST_F(ORVOActionsTest, AddonInstallerGetsTheChosenParameters) {
  // The real addons.ini and installer program from the source tree become the setup's package
  // entries.
  const TPackageEntries files = {{"addons.ini", SourceFile("resources/setup/addons.ini")},
                                 {"PixelleSetup.exe", SourceFile("resources/setup/PixelleSetup.exe")}};
  TQELStringList addons;
  {
    std::istringstream in(files[0].second);
    // The list is loaded from the package text, as Parameters expects it.
    addons.LoadFromStream(in);
  }
  struct Case {
    bool viewer, extensions, shortcuts;
    std::string parameters;  // what the installer is given; "" when it is not started
  };
  // Nothing chosen means not started. Otherwise the text starts with "--silent --source orvo ",
  // adds --no-file-types when extensions are not chosen, then --default-viewer and --shortcuts
  // when chosen, each followed by a space. For example, viewer alone gives "--silent --source orvo
  // --no-file-types --default-viewer ".
  const Case cases[] = {
      {false, false, false, ""},
      {true, false, false, "--silent --source orvo --no-file-types --default-viewer "},
      {false, true, false, "--silent --source orvo "},
      {true, true, true, "--silent --source orvo --default-viewer --shortcuts "},
      {false, false, true, "--silent --source orvo --no-file-types --shortcuts "},
  };
  int run = 0;
  for (const Case& c : cases) {
    TSetup& setup = MakeSetup("", files, "/AUTO=" + Work("D") + " /SILENT");
    setup.Options().WriteBool("Common", "AddonsViewer", c.viewer);
    setup.Options().WriteBool("Common", "AddonsExtensions", c.extensions);
    setup.Options().WriteBool("Common", "AddonsShortcuts", c.shortcuts);
    TSetupActionAddonsInstall action;
    EXPECT_EQ(action.Parameters(addons), c.parameters);
    // A separate log per case keeps a late write from an earlier process from satisfying this
    // case.
    const std::string log = Work("addon" + std::to_string(run++) + ".log");
    ::setenv("ORVO_ADDON_LOG", log.c_str(), 1);
    const std::string temp = qeGetTempPath();
    action.Execute();
    if (c.parameters.empty()) {
      // The pause gives a wrongly started program time to leave a file or log behind.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(Exists(temp + "PixelleSetup.exe"));
      EXPECT_FALSE(Exists(log));
      continue;
    }
    // Written to the private temporary folder as a program and started with
    // the text as its arguments (the stand-in writes them joined by spaces).
    struct stat st {};
    ASSERT_EQ(::stat((temp + "PixelleSetup.exe").c_str(), &st), 0);
    // The written program must be executable: mode 0755.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    std::string expected;
    // The expected line is the parameters split and rejoined with single spaces, which drops the
    // trailing space.
    for (const std::string& arg : qeSplitCommandLine(c.parameters)) expected += (expected.empty() ? "" : " ") + arg;
    EXPECT_EQ(WaitForLine(log), expected + "\n");
  }

  // The installer's entry must name a file of the packages, nothing outside
  // the temporary folder.
  TSetup& setup = MakeSetup("", {{"addons.ini", "P4=../PixelleSetup.exe\r\nCL=%s\r\n"}, files[1]},
                            "/AUTO=" + Work("D") + " /SILENT");
  setup.Options().WriteBool("Common", "AddonsViewer", true);
  EXPECT_THROW(TSetupActionAddonsInstall().Execute(), EInstallerInstallError);
  // Packages without addons.ini fail with this exact message.
  MakeSetup("", {files[1]}, "/AUTO=" + Work("D") + " /SILENT").Options().WriteBool("Common", "AddonsViewer", true);
  try {
    TSetupActionAddonsInstall().Execute();
    ADD_FAILURE() << "ran without addons.ini";
  } catch (const EInstallerInstallError& e) {
    EXPECT_EQ(e.Message(), "Cannot locate \"addons.ini\" file in setup archive");
  }
}

TEST_F(ORVOActionsTest, IntegrationProgramGetsTheChosenSwitches) {
  struct Case {
    std::string integration;
    bool unattended;
    const char* winver;
    std::string switches;
  };
  // By default there are five switches. /REG_UI is added only for an interactive run on 10.0, so
  // both the unattended run and 6.1 lose it. IntegrateToWindows=0 with RegisterContextMenu=0
  // removes L1, D1, R1 and M1; AssociateWithFiles=0 removes R2. With all three off the text is
  // empty.
  const Case cases[] = {
      {"", false, "10.0", " /REG=L1 /REG=D1 /REG=R1 /REG=M1 /REG=R2 /REG_UI"},
      {"", true, "10.0", " /REG=L1 /REG=D1 /REG=R1 /REG=M1 /REG=R2"},
      {"", false, "6.1", " /REG=L1 /REG=D1 /REG=R1 /REG=M1 /REG=R2"},
      {"IntegrateToWindows=0\r\nRegisterContextMenu=0\r\n", false, "6.2", " /REG=R2 /REG_UI"},
      {"AssociateWithFiles=0\r\n", false, "10.0", " /REG=L1 /REG=D1 /REG=R1 /REG=M1"},
      {"IntegrateToWindows=0\r\nRegisterContextMenu=0\r\nAssociateWithFiles=0\r\n", true, "10.0", ""},
  };
  // A destination with a space: the program's path stays one argument.
  const std::string dest = Work("Program Files/ORVO/");
  for (const Case& c : cases) {
    ::setenv("SETUP_WINVER", c.winver, 1);
    // Without Auto the run is interactive; the options are the same.
    TSetup& setup = MakeSetup("", {}, c.unattended ? "/AUTO=\"" + dest + "\"" : "");
    setup.Options().WriteSectionText("Integration", c.integration);
    EXPECT_EQ(TSetupActionIntegrate().Switches(), c.switches) << c.integration << c.unattended << c.winver;
  }
  ::unsetenv("SETUP_WINVER");
  const std::string log = Work("rodurire.log");
  ::setenv("ORVO_RODURIRE_LOG", log.c_str(), 1);
  const std::string program = SourceFile("resources/product/Rodurire.exe");
  TSetup& setup = MakeSetup("", {}, "/AUTO=\"" + dest + "\" /SILENT");
  // The destination is read back unquoted, with its space and trailing slash.
  ASSERT_EQ(setup.DestPath(), dest);
  // Without Rodurire.exe in the destination nothing is started, so no log appears.
  TSetupActionIntegrate().Execute();  // not installed: nothing
  EXPECT_FALSE(Exists(log));
  WriteText(dest + "Rodurire.exe", program);
  ASSERT_EQ(::chmod((dest + "Rodurire.exe").c_str(), 0755), 0);
  // The log is read at once, without WaitForLine, because the action waits for the program. The
  // run is unattended, so /REG_UI is absent.
  TSetupActionIntegrate().Execute();  // waited for
  EXPECT_EQ(ReadText(log), "/REG=L1 /REG=D1 /REG=R1 /REG=M1 /REG=R2\n");
  setup.Options().WriteSectionText("Integration", "IntegrateToWindows=0\r\nRegisterContextMenu=0\r\nAssociateWithFiles=0\r\n");
  // With every choice off the program is not started, so the log keeps the previous run's line.
  TSetupActionIntegrate().Execute();
  EXPECT_EQ(ReadText(log), "/REG=L1 /REG=D1 /REG=R1 /REG=M1 /REG=R2\n");
  // A program that fails is no failure of the installation.
  WriteText(dest + "Rodurire.exe", "#!/bin/sh\nexit 3\n");
  setup.Options().WriteSectionText("Integration", "");
  EXPECT_NO_THROW(TSetupActionIntegrate().Execute());
}

TEST_F(ORVOActionsTest, ClosingEndsWhenTheWorkerIsTerminated) {
  // Without a display no window is found: one pass, then the whole pause,
  // unless the worker is being terminated.
  ::unsetenv("DISPLAY");
  MakeSetup("", {}, "/AUTO=" + Work("D") + " /SILENT");
  TSetupActionCloseApplications action;
  auto start = std::chrono::steady_clock::now();
  action.Execute();
  // The uncancelled pass must still wait the full pause of at least 2 s.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));

  TSetupActionCloseApplications cancelled;
  start = std::chrono::steady_clock::now();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Cancel comes from another thread while Execute is pausing, and it must end the wait well
    // before the full pause.
    cancelled.Cancel();
  });
  cancelled.Execute();
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST_F(ORVOActionsTest, InstallationWritesTheProductAndItsUninstaller) {
  const std::string dest = Work("ORVO/");
  // The file list puts ORVO.exe into the destination, plus Help/Guide.txt, filled from
  // Guide.de.txt, only for the DE language family; German.lng selects it.
  TSetup& setup = MakeSetup("<File name=\"$DEST/ORVO.exe\"/><File name=\"$DEST/Help/Guide.txt\" "
                            "lang-family=\"DE\">Guide.de.txt</File>",
                            {{"ORVO.exe", "#!/bin/sh\n"}, {"Guide.de.txt", "Anleitung"}},
                            "/AUTO=" + dest + " /SILENT", "German.lng");
  setup.Start(true);
  // An empty error text means no action reported an error.
  EXPECT_EQ(setup.Errors().Text(), "");
  EXPECT_EQ(ReadText(dest + "ORVO.exe"), "#!/bin/sh\n");
  EXPECT_EQ(ReadText(dest + "Help/Guide.txt"), "Anleitung");
  // The uninstall log lists paths relative to the destination: the two product files, then
  // Uninstall.dat and Uninstall.exe, with Count=4.
  EXPECT_EQ(ReadUninstallLog(dest + "Uninstall.dat"),
            "[Uninstall]\r\n0=ORVO.exe\r\nCount=4\r\n1=Help/Guide.txt\r\n2=Uninstall.dat\r\n3=Uninstall.exe\r\n\r\n");
  // The product finds the installation it has just registered.
  std::string folder;
  // The installation is found again under the name "ORVO Player".
  EXPECT_TRUE(TSetupAppRepo::GetInstallPath("ORVO Player", folder));
  EXPECT_EQ(folder, dest);
  // And the configuration that makes a later run an update.
  EXPECT_EQ(TQELIniFile(dest + "ORVO.ini").ReadInteger("System", "Version", 0), 5402);
}

}  // namespace
