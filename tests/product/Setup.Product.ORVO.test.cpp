/*
 * Checks the product information drawn from the package script and from an installed configuration
 * file. It covers whether the destination counts as updatable or portable, which configuration
 * file and version win, the default path found through registered installations, the setup pages
 * offered, and the installed-program registry entry. Start builds a setup from two in-memory
 * packages, and a callback picks the English or Russian language file. Info casts the setup's
 * product information to the product-specific type the tests query.
 */
#include "Setup.Product.ORVO.h"

#include <gtest/gtest.h>

#include "MainThreadQueue.h"
#include "PackageFixture.h"
#include "QEL.Utils.Registry.h"
#include "Setup.Core.AppRepo.h"
#include "Setup.Core.h"
#include "TestSandbox.h"

namespace {

// BuildDate is empty, which shows in GetFullVersion below.
const char kScriptXml[] = R"(<r><product><Settings>
  <S name="ProductName" value="ORVO"/><S name="ProductVersion" value="5.40"/><S name="BuildDate" value=""/>
  <S name="ProductVersionId" value="5402"/><S name="ProductVersionNo" value="5.40.2"/>
  <S name="Publisher" value="ORVO Team"/><S name="HomePage" value="https://orvo.example/"/>
</Settings></product></r>)";

class ORVOTest : public TestSandbox {
protected:
  void SetUp() override {
    TestSandbox::SetUp();
    platform::MakeCurrentThreadMain();
  }

  std::unique_ptr<TSetup> Start(const std::string& params, bool russian = false) {
    PackageEntries setup = {{"Install.xml", kScriptXml},
                            {"English.lng", "[File]\r\nLangId=1033\r\n"},
                            {"Russian.lng", "[File]\r\nLangId=1049\r\nFamily=RU\r\n"}};
    auto resources = std::make_unique<TSetupResources>(BuildPackage(setup), BuildPackage({{"ORVO.exe", "x"}}));
    // The callback's choice sets the run's language; the Russian file is what lets the add-ons
    // page appear.
    resources->InitializeLanguages(
        [&](const TSetupResources&) { return std::string(russian ? "Russian.lng" : "English.lng"); });
    return std::make_unique<TSetup>(params, std::move(resources));
  }

  // ProductInfo returns the base type; the cast holds only because this package builds the
  // product-specific info.
  TProductInfoORVO& Info(TSetup& s) { return static_cast<TProductInfoORVO&>(s.ProductInfo()); }
};

TEST_F(ORVOTest, InstalledConfigurationDecidesUpdateAndPortable) {
  struct Case {
    const char* ini;
    bool canUpdate, portable;
  };
  // Versions from 3500 to 5499 can be updated, while 3499, 5500 and a non-number cannot. Portable
  // needs UserMode=0 exactly; "false" or a missing key is not portable.
  const Case cases[] = {
      {"[System]\r\nVersion=3499\r\n", false, false},
      {"[System]\r\nVersion=3500\r\n", true, false},
      {"[System]\r\nVersion=5499\r\nUserMode=1\r\n", true, false},
      {"[System]\r\nVersion=5500\r\n", false, false},
      {"[System]\r\nVersion=5500\r\nUserMode=0\r\n", false, true},  // portable, too new: neither flag
      {"[System]\r\nVersion=abc\r\n", false, false},
      {"[System]\r\nVersion=5300\r\nUserMode=0\r\n", true, true},
      {"[System]\r\nVersion=5300\r\nUserMode=false\r\n", true, false},
  };
  for (const auto& c : cases) {
    WriteText(Work("dest/ORVO.ini"), c.ini);
    auto setup = Start("/AUTO=" + Work("dest"));
    EXPECT_EQ(Info(*setup).CanUpdate(), c.canUpdate) << c.ini;
    EXPECT_EQ(Info(*setup).IsInstalledPortable(), c.portable) << c.ini;
    // sfPortable is set only when the installation is both updatable and portable, so 5500 with
    // UserMode=0 sets neither flag.
    EXPECT_EQ(setup->HasFlag(sfUpdate), c.canUpdate) << c.ini;
    EXPECT_EQ(setup->HasFlag(sfPortable), c.canUpdate && c.portable) << c.ini;
  }
}

TEST_F(ORVOTest, ConfigurationFileAndIntegrationChoices) {
  // Only the older-named file exists here, so it supplies the version and its Integration section
  // becomes the run's options.
  WriteText(Work("old/ORVO3.ini"), "[System]\r\nVersion=4051\r\n[Integration]\r\nShortcutDesktop=0\r\n");
  auto setup = Start("/AUTO=" + Work("old"));
  EXPECT_EQ(Info(*setup).GetInstalledVersion(), 4051);
  // 4051 shows as "4.05" and 5402 as "5.40": the thousands give the major part, and the remainder
  // divided by ten gives two digits.
  EXPECT_EQ(Info(*setup).GetInstalledVersionText(), "4.05");
  EXPECT_FALSE(setup->Options().ReadBool("Integration", "ShortcutDesktop", true));

  // With both files present, the newer-named one is read, so 5402 wins over 4000.
  WriteText(Work("both/ORVO.ini"), "[System]\r\nVersion=5402\r\n");
  WriteText(Work("both/ORVO3.ini"), "[System]\r\nVersion=4000\r\n[Integration]\r\nX=1\r\n");
  setup->SetDestPath(Work("both"));
  EXPECT_EQ(Info(*setup).GetInstalledVersionText(), "5.40");
  EXPECT_FALSE(setup->Options().ExistsKey("Integration", "ShortcutDesktop"));  // replaced as a whole

  setup->SetDestPath(Work("nothing"));
  EXPECT_EQ(Info(*setup).GetInstalledVersion(), 0);
}

TEST_F(ORVOTest, ScriptAnswers) {
  auto setup = Start("/AUTO=" + Work("x"));
  TProductInfoORVO& info = Info(*setup);
  EXPECT_EQ(info.GetName(), "ORVO");
  EXPECT_EQ(info.GetVersionId(), 5402);
  EXPECT_EQ(info.GetVersionNo(), "5.40.2");
  // The version text, a comma, then the build date, which is empty here.
  EXPECT_EQ(info.GetFullVersion(), "5.40, ");
  EXPECT_EQ(info.GetPublisher(), "ORVO Team");
  EXPECT_EQ(VersionText(5500), "5.50");
}

TEST_F(ORVOTest, DefaultPathIsTheRegisteredInstallation) {
  auto setup = Start("/AUTO=" + Work("x"));
  // With nothing registered, the default is opt/ORVO/ under the sandbox root.
  EXPECT_EQ(Info(*setup).GetDefaultPath(), Root("opt/ORVO/"));
  std::filesystem::create_directories(Work("Installed ORVO"));
  // A registration points the default at the uninstaller's folder, with a trailing slash.
  TSetupAppRepo::Register("ORVO", Work("Installed ORVO/Uninstall.exe"), "5.30", "ORVO Team", "https://x/");
  EXPECT_EQ(Info(*setup).GetDefaultPath(), Work("Installed ORVO/"));
  TSetupAppRepo::Unregister("ORVO");
  // The older product name is looked up too once the current one is unregistered.
  TSetupAppRepo::Register("ORVO3", Work("Installed ORVO/Uninstall.exe"), "3.60", "", "");
  EXPECT_EQ(Info(*setup).GetDefaultPath(), Work("Installed ORVO/"));
}

TEST_F(ORVOTest, PagesOfferAddonsOnlyInInteractiveRussianRuns) {
  auto pages = [](TSetupProductInfo& info) {
    std::vector<std::string> names;
    info.EnumPageClasses([&](const TSetupPageClass& p) { names.push_back(p.Name); });
    return names;
  };
  auto interactive = Start("", true);
  // An interactive Russian run lists six pages, the add-ons page among them.
  auto list = pages(interactive->ProductInfo());
  EXPECT_EQ(list, (std::vector<std::string>{"TSetupPageWelcome", "TSetupPageLicense", "TSetupPageSetup",
                                            "TSetupPageAddons", "TSetupPageIntegration", "TSetupPageReadyToInstall"}));
  interactive.reset();
  auto automatic = Start("/AUTO=" + Work("x"), true);
  // An automatic run lists one page fewer, and add-ons are not offered.
  EXPECT_EQ(pages(automatic->ProductInfo()).size(), 5u);
  EXPECT_FALSE(CanOfferAddons());
}

// ---- the installed-program entry --------------------------------------

std::vector<std::string> ValueNames(const std::string& key) {
  // An empty list comes back when the key cannot be opened.
  std::vector<std::string> names;
  TQELRegKey k = qeRegOpenKeyForRead(HKEY_LOCAL_MACHINE, key);
  if (k) k->ValueNames(names);
  return names;
}

TEST_F(ORVOTest, InstalledProgramEntry) {
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MyPlayer";
  std::filesystem::create_directories(Work("My Player"));
  const std::string uninstaller = Work("My Player/Uninstall.exe");
  TSetupAppRepo::Register("My Player", uninstaller, "1.0", "Pub", "https://p/");
  // Registration writes exactly these ten values, in this enumeration order.
  EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"NoModify", "NoRepair", "DisplayIcon", "DisplayName",
                                                      "DisplayVersion", "InstallDate", "InstallPath", "Publisher",
                                                      "UninstallString", "URLInfoAbout"}));
  EXPECT_EQ(qeRegReadStr(HKEY_LOCAL_MACHINE, key, "DisplayName"), "My Player");
  EXPECT_EQ(qeRegReadStr(HKEY_LOCAL_MACHINE, key, "InstallPath"), Work("My Player/"));
  EXPECT_EQ(qeRegReadStr(HKEY_LOCAL_MACHINE, key, "InstallDate").size(), 8u);

  // A second registration leaves nothing of the first.
  {
    TQELRegKey k = qeRegOpenKeyForWrite(HKEY_LOCAL_MACHINE, key, false);
    qeRegWriteStr(k, "Stale", "x");
  }
  // Re-registering rewrites the key, so the extra "Stale" value is gone and the count is ten
  // again.
  TSetupAppRepo::Register("My Player", uninstaller, "2.0", "Pub", "https://p/");
  EXPECT_EQ(ValueNames(key).size(), 10u);

  std::string folder;
  EXPECT_TRUE(TSetupAppRepo::GetInstallPath("My Player", folder));
  EXPECT_EQ(folder, Work("My Player/"));

  // Without "InstallPath" an unquoted "UninstallString" still leads there; a quoted one never does.
  {
    TQELRegKey k = qeRegOpenKeyForWrite(HKEY_LOCAL_MACHINE, key, false);
    // With InstallPath and DisplayIcon removed, only UninstallString is left to lead to the
    // folder.
    qeRegDeleteValue(k, "InstallPath");
    qeRegDeleteValue(k, "DisplayIcon");
  }
  EXPECT_TRUE(TSetupAppRepo::GetInstallPath("My Player", folder));
  {
    TQELRegKey k = qeRegOpenKeyForWrite(HKEY_LOCAL_MACHINE, key, false);
    qeRegWriteStr(k, "UninstallString", "\"" + uninstaller + "\"");
  }
  EXPECT_FALSE(TSetupAppRepo::GetInstallPath("My Player", folder));
  // "DisplayIcon" is the last clue, tried when the other two lead nowhere.
  {
    TQELRegKey k = qeRegOpenKeyForWrite(HKEY_LOCAL_MACHINE, key, false);
    // InstallPath names a folder that does not exist, so the lookup falls through to DisplayIcon.
    qeRegWriteStr(k, "InstallPath", Work("Gone/"));
    qeRegWriteStr(k, "DisplayIcon", uninstaller);
  }
  folder.clear();
  EXPECT_TRUE(TSetupAppRepo::GetInstallPath("My Player", folder));
  EXPECT_EQ(folder, Work("My Player/"));
  {
    TQELRegKey k = qeRegOpenKeyForWrite(HKEY_LOCAL_MACHINE, key, false);
    qeRegWriteStr(k, "DisplayIcon", "\"" + uninstaller + "\"");
  }
  EXPECT_FALSE(TSetupAppRepo::GetInstallPath("My Player", folder));

  // Once unregistered, no clue is left and the lookup fails.
  TSetupAppRepo::Unregister("My Player");
  EXPECT_FALSE(TSetupAppRepo::GetInstallPath("My Player", folder));
  TSetupActiveX::Unregister(Work("missing.so"));  // nothing happens, nothing is reported
  TSetupActiveX::Unregister("libc.so.6");         // no such export
}

}  // namespace
