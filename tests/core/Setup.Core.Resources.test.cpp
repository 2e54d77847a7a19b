#include "Setup.Core.Resources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "FakeSetup.h"
#include "MainThreadQueue.h"
#include "PackageFixture.h"
#include "QEL.Text.h"
#include "TestSandbox.h"

namespace {

const char kScriptXml[] = R"(<setup-script>
  <setup><license>
    <File name="License.en.rtf" lang-family="EN"/>
    <File name="License.ru.rtf" lang-family="RU"/>
  </license></setup>
  <product><Settings>
    <S name="ProductName" value="ORVO"/><S name="ProductVersion" value="5.40"/><S name="BuildDate" value="2026-12-01"/>
    <S name="HomePage" value="https://orvo.example/"/>
  </Settings></product>
</setup-script>)";

std::string Lng(const std::string& name, int langId, const std::string& family, const std::string& extra) {
  std::string s = "[File]\r\nName=" + name + "\r\nLangId=" + std::to_string(langId) + "\r\n";
  if (!family.empty()) s += "Family=" + family + "\r\n";
  return s + extra;
}

class ResourcesTest : public TestSandbox {
protected:
  void SetUp() override {
    TestSandbox::SetUp();
    platform::MakeCurrentThreadMain();
    UseFakeProduct();
    FakeProduct().defaultPath = "/home/u/ORVO/";
  }

  // A TSetup whose resources are real, over packages made from the entries.
  std::unique_ptr<TSetup> Open(const PackageEntries& setup, const PackageEntries& product = {}) {
    auto resources = std::make_unique<TSetupResources>(BuildPackage(setup), BuildPackage(product));
    return std::make_unique<TSetup>("/AUTO", std::move(resources));
  }

  PackageEntries StandardSetup(const std::string& script = kScriptXml) {
    return {{"Install.xml", script},
            {"Russian.lng", Lng("Русский", 1049, "RU", "[Common]\r\nE4=Отменено\r\n")},
            {"English.lng", Lng("English", 1033, "", "[Common]\r\nE4=Cancelled\r\nOnlyEn=Line one\\nLine two in $DEST\r\n")},
            {"Deutsch.lng", Lng("Deutsch", 1031, "DE", "")},
            {"License.en.rtf", "EN licence"},
            {"License.ru.rtf", "RU licence"},
            {"Shared.txt", "from setup"}};
  }
};

std::vector<std::string> ListOf(const TQELStringList& l) {
  std::vector<std::string> out;
  for (int i = 0; i < l.Count(); ++i) out.push_back(l.Strings(i));
  return out;
}

TEST_F(ResourcesTest, PackagesLanguagesAndFiles) {
  auto setup = Open(StandardSetup(), {{"Shared.txt", "from product"}, {"Uninstall.ini", ""}});
  const TSetupResources& r = setup->Resources();
  EXPECT_EQ(setup->Mode(), smUninstall);
  EXPECT_EQ(ListOf(r.Languages()), (std::vector<std::string>{"Deutsch.lng", "English.lng", "Russian.lng"}));
  EXPECT_EQ(StreamTextOf(*r.GetFile("shared.TXT")), "from product");  // the product package first
  try {
    r.GetFile("Missing.bin");
    FAIL();
  } catch (const EInstallerInstallError& e) {
    EXPECT_STREQ(e.what(), "Cannot locate \"Missing.bin\" file in setup archive");
  }
  EXPECT_EQ(r.ProgramsPath(), Root("opt/"));
  EXPECT_EQ(r.NativeProgramsPath(), r.ProgramsPath());
}

TEST_F(ResourcesTest, LanguageListIsInNaturalOrder) {
  auto setup = Open({{"Install.xml", kScriptXml}, {"Lang10.lng", ""}, {"lang9.LNG", ""}, {"Notes.txt", ""}});
  EXPECT_EQ(ListOf(setup->Resources().Languages()), (std::vector<std::string>{"lang9.LNG", "Lang10.lng"}));
}

TEST_F(ResourcesTest, ChosenLanguageMergesOverEnglish) {
  auto setup = Open(StandardSetup());
  auto& r = setup->Resources();
  r.InitializeLanguages([](const TSetupResources&) { return std::string("Russian.lng"); });
  EXPECT_EQ(r.LanguageName(), "Russian");
  EXPECT_EQ(r.GetLanguageFamily(), "RU");
  EXPECT_EQ(r.GetText("Common", "E4"), "Отменено");
  EXPECT_EQ(r.GetText("Common", "OnlyEn"), "Line one\r\nLine two in " + setup->DestPath());
  EXPECT_EQ(r.GetText("Common", "Nowhere"), "");
  EXPECT_EQ(StreamTextOf(*r.GetLicense()), "RU licence");
}

TEST_F(ResourcesTest, LicenceFallsBackToEnglishAndFamilyDefaultsToEN) {
  for (const char* lang : {"Deutsch.lng", "English.lng"}) {
    auto setup = Open(StandardSetup());
    auto& r = setup->Resources();
    r.InitializeLanguages([&](const TSetupResources&) { return std::string(lang); });
    EXPECT_EQ(StreamTextOf(*r.GetLicense()), "EN licence") << lang;
  }
  auto setup = Open(StandardSetup());
  auto& r = setup->Resources();
  r.InitializeLanguages([](const TSetupResources&) { return std::string("English.lng"); });
  EXPECT_EQ(r.GetLanguageFamily(), "EN");
}

// A language file is read as an INI file is: its byte-order mark picks the
// encoding and is not part of the first line, even right before "[File]".
TEST_F(ResourcesTest, LanguageFilesWithAByteOrderMark) {
  auto utf16 = [](const std::string& text) {
    std::string out = "\xFF\xFE";
    for (char16_t c : Utf8ToUtf16(text)) out += {char(c & 0xFF), char(c >> 8)};
    return out;
  };
  auto setup = Open({{"Install.xml", kScriptXml},
                     {"English.lng", "\xEF\xBB\xBF" + Lng("English", 1033, "", "[Common]\r\nE4=Cancelled\r\n")},
                     {"Russian.lng", utf16(Lng("Русский", 1049, "RU", "[Common]\r\nE4=Отменено\r\n"))}});
  auto& r = setup->Resources();
  std::vector<std::string> names;
  EnumSetupLanguages(r, [&](const TQELIniFile& file, int) { names.push_back(file.ReadString("File", "Name")); });
  EXPECT_EQ(names, (std::vector<std::string>{"English", "Русский"}));
  EXPECT_EQ(SelectDefaultLanguage(r, 1049), "Russian.lng");
  r.InitializeLanguages([](const TSetupResources&) { return std::string("Russian.lng"); });
  EXPECT_EQ(r.GetLanguageFamily(), "RU");
  EXPECT_EQ(r.GetText("Common", "E4"), "Отменено");
  EXPECT_EQ(r.Lang().ReadString("File", "LangId"), "1049");
}

TEST_F(ResourcesTest, DefaultLanguageFollowsTheUserInterfaceLanguage) {
  auto setup = Open(StandardSetup());
  const auto& r = setup->Resources();
  EXPECT_EQ(SelectDefaultLanguage(r, 1049), "Russian.lng");
  EXPECT_EQ(SelectDefaultLanguage(r, 1036), "English.lng");
  // Without English the first by display name wins: "Deutsch" before "Русский".
  auto noEnglish = Open({{"Install.xml", kScriptXml}, {"b.lng", Lng("Русский", 1049, "RU", "")},
                         {"a.lng", Lng("Deutsch", 1031, "DE", "")}});
  EXPECT_EQ(SelectDefaultLanguage(noEnglish->Resources(), 1036), "a.lng");
  auto none = Open({{"Install.xml", kScriptXml}});
  EXPECT_EQ(SelectDefaultLanguage(none->Resources(), 1049), "English.lng");
}

TEST_F(ResourcesTest, VariablesExpandInOrderAndCaseSensitively) {
  auto setup = Open(StandardSetup());
  const auto& r = setup->Resources();
  const std::string dest = setup->DestPath();
  EXPECT_EQ(r.ExpandVariables("$DESTbin|$dest|$NAME $VERSION|$LINK|$OTHER"),
            dest + "bin|$dest|ORVO 5.40, 2026-12-01|https://orvo.example/|$OTHER");
  EXPECT_EQ(r.ExpandVariables("$PROGRAMS"), Root("opt/"));
  EXPECT_EQ(r.ExpandPath("$DEST/a?b/c*d.txt"), dest + "ab/cd.txt");
  // "\n" goes first: one that arrives with a variable's value (here the
  // product's name) stays as it is.
  std::string script = kScriptXml;
  const std::string name = "value=\"ORVO\"";
  script.replace(script.find(name), name.size(), "value=\"A\\nB\"");
  auto named = Open(StandardSetup(script));
  EXPECT_EQ(named->Resources().ExpandVariables("$NAME|\\n|$PROGRAMS"), "A\\nB|\r\n|" + Root("opt/"));
}

// The destination SetDestPath keeps is the folder every expansion of "$DEST"
// gives; a destination whose names expansion would change is refused and the
// previous one stays. Text a variable produced is never expanded again.
TEST_F(ResourcesTest, EveryExpansionOfDestIsTheDestination) {
  auto setup = Open(StandardSetup());
  const auto& r = setup->Resources();
  const std::string base = Root("data/");
  struct Case {
    std::string path;
    std::string dest;  // "" when refused
    const char* fragment = "";
  };
  const Case cases[] = {
      {base + "ORVO", base + "ORVO/"},
      {base + "x$TEMPy", base + "x$TEMPy/"},
      {base + "$NAME$DEST\\n$PROGRAMS", base + "$NAME$DEST/n$PROGRAMS/"},  // "\\" separates names
      {base + "a//b/./c/../d", base + "a/b/d/"},
      {base + "My Apps/ORVO 5", base + "My Apps/ORVO 5/"},
      {base + ".hidden", base + ".hidden/"},
      {base + "ORVO.", "", "the name \"ORVO.\" ends with a dot or a space"},
      {base + "ORVO /x", "", "ends with a dot or a space"},
      {base + "...", "", "ends with a dot or a space"},
      {base + " ORVO", "", "begins with a space"},
      {base + "a:b", "", "holds the character :"},
      {base + "a\"b", "", "holds the character \""},
      {base + "a*b", "", "holds the character *"},
      {base + "a\tb", "", "holds a control character"},
      {base + "a\xff\xfe", "", "holds bytes that are not UTF-8 text"},
      {base + std::string(261, 'n'), "", "is longer than 260 characters"},
  };
  for (const auto& c : cases) {
    setup->SetDestPath(base + "Before");
    if (c.dest.empty()) {
      try {
        setup->SetDestPath(c.path);
        ADD_FAILURE() << c.path << " accepted as " << setup->DestPath();
      } catch (const EInstallerInstallError& e) {
        EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("cannot be used"), std::string::npos) << e.what();
      }
      EXPECT_EQ(setup->DestPath(), base + "Before/");
      continue;
    }
    setup->SetDestPath(c.path);
    EXPECT_EQ(setup->DestPath(), c.dest) << c.path;
    EXPECT_EQ(r.ExpandVariables("$DEST"), c.dest) << c.path;
    EXPECT_EQ(r.ExpandPath("$DEST"), c.dest) << c.path;
    EXPECT_EQ(r.ExpandPath("$DEST\\Uninstall.exe"), c.dest + "Uninstall.exe") << c.path;
  }
  // "\n" written in the text is a line break; one produced by a value is not.
  EXPECT_EQ(r.ExpandVariables("$NAME\\n$DEST"), "ORVO\r\n" + setup->DestPath());
}

// A script that does not read to its end, or names no product, stops the
// start before anything runs, with what is wrong with the script (not as a
// damaged package: the packages are whole) and, where there is one, the
// line of the fault.
TEST_F(ResourcesTest, UnreadableScriptOrNoProductNameStopsTheStart) {
  struct Case {
    const char* what;
    std::string script;
    const char* fragment;
    int line = 0;
  };
  const std::string good = "<r><product><Settings><S name=\"ProductName\" value=\"ORVO\"/></Settings>";
  const Case cases[] = {
      {"empty ProductName", "<r><product><Settings><S name=\"ProductName\" value=\"\"/></Settings></product></r>",
       "names no product"},
      {"no ProductName", "<r><product><Components/></product></r>", "names no product"},
      {"cut off after the settings", good, "cannot be read", 1},
      {"a broken tag", good + "<Components><File name=\"ORVO.exe\"</Components></product></r>", "cannot be read", 1},
      {"a broken tag on line 3", good + "\n<Components>\n<File name=\"ORVO.exe\"</Components></product></r>",
       "cannot be read", 3},
      {"no element at all", "just text", "cannot be read"},
  };
  for (const auto& c : cases) {
    try {
      Open(StandardSetup(c.script));
      ADD_FAILURE() << c.what;
    } catch (const ESetupScriptError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("The setup script \"Install.xml\" ", 0), 0u) << c.what << ": " << message;
      EXPECT_NE(message.find(c.fragment), std::string::npos) << c.what << ": " << message;
      if (c.line) {
        EXPECT_EQ(e.Line(), c.line) << c.what << ": " << message;
      }
    }
  }
  EXPECT_NO_THROW(Open(StandardSetup(good + "</product></r>")));
}

TEST_F(ResourcesTest, MissingOrDamagedPackagesFailTheStart) {
  EXPECT_THROW(Open({{"English.lng", ""}}), EInstallerInstallError);  // no Install.xml
  auto damaged = BuildPackage(StandardSetup());
  damaged->Memory()[damaged->GetSize() / 2] ^= 0x55;
  EXPECT_THROW(TSetupResources(std::move(damaged), nullptr), Exception);
}

// A package stream that hands out its first `free` bytes and then waits for
// the gate: the product package "still being decoded", from its start or
// part-way, for as long as the test wants.
class TStalledStream : public TStream {
public:
  TStalledStream(std::unique_ptr<TMemoryStream> inner, std::int64_t free, std::shared_future<void> gate)
      : inner_(std::move(inner)), free_(free), gate_(std::move(gate)) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    if (inner_->GetPosition() + count > free_) gate_.wait();
    return inner_->Read(buffer, count);
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return inner_->Seek(offset, origin); }
  void SetSize(std::int64_t) override {}

private:
  std::unique_ptr<TMemoryStream> inner_;
  std::int64_t free_;
  std::shared_future<void> gate_;
};

TEST_F(ResourcesTest, AProductDecodedInTheBackgroundIsWaitedForOnlyByWhatNeedsIt) {
  std::promise<void> open;
  auto stream =
      std::make_unique<TStalledStream>(BuildPackage({{"Data.bin", "product data"}}), 0, open.get_future().share());
  auto setup = std::make_unique<TSetup>(
      "/AUTO", std::make_unique<TSetupResources>(BuildPackage(StandardSetup()), std::move(stream), true));
  const TSetupResources& r = setup->Resources();
  // Start-up and the windows' texts come from the setup package meanwhile.
  EXPECT_EQ(setup->Mode(), smInstall);
  setup->Resources().InitializeLanguages();
  EXPECT_EQ(StreamTextOf(*r.GetFile("Shared.txt")), "from setup");
  EXPECT_EQ(r.ProductError(), nullptr);
  open.set_value();
  EXPECT_EQ(StreamTextOf(*r.GetFile("Data.bin")), "product data");  // waits
  EXPECT_NO_THROW(r.WaitForProduct());
  EXPECT_EQ(r.ProductError(), nullptr);
}

TEST_F(ResourcesTest, ADamagedProductDecodedInTheBackgroundStopsTheRunBeforeItStarts) {
  auto damaged = BuildPackage({{"Data.bin", std::string(5000, 'd')}});
  damaged->Memory()[4] ^= 0x01;  // the body's checksum
  struct Case {
    const char* what;
    std::unique_ptr<TMemoryStream> product;
    const char* message;
  };
  Case cases[] = {
      {"damaged", std::move(damaged), "Package was corrupted\r\nThe product package fails its checks."},
      {"an uninstaller's package", BuildPackage({{"Uninstall.ini", ""}}),
       "Package was corrupted\r\nThe product package of this installer holds \"Uninstall.ini\"."},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto setup = std::make_unique<TSetup>(
        "/AUTO", std::make_unique<TSetupResources>(BuildPackage(StandardSetup()), std::move(c.product), true));
    const TSetupResources& r = setup->Resources();
    EXPECT_EQ(setup->Mode(), smInstall);
    EXPECT_EQ(StreamTextOf(*r.GetFile("License.en.rtf")), "EN licence");  // the setup package still answers
    // What the package holds is known once it is decoded (a damaged one
    // fails its checksum before that): the run is started after the decode
    // has ended, as a user's click on Install comes after it.
    for (int i = 0; i < 2000 && !r.ProductError(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < 2; ++i) {  // every time it is asked
      try {
        setup->Start(true);
        ADD_FAILURE() << "started";
      } catch (const ESetupPackageReadError& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
    EXPECT_EQ(setup->Thread(), nullptr);
    EXPECT_EQ(setup->State(), ssIdle);
    EXPECT_NE(r.ProductError(), nullptr);
    EXPECT_THROW(r.GetFile("Data.bin"), ESetupPackageReadError);
    EXPECT_EQ(StreamTextOf(*r.GetFile("License.en.rtf")), "EN licence");
  }
}

TEST_F(ResourcesTest, AnIndexedProductIsReadAsItIsDecodedAndCheckedAtTheEnd) {
  // "First.bin" is decoded from the first few kilobytes; "Rest.bin", bytes
  // that do not compress, needs the whole stream.
  std::string noise(1 << 20, '\0');
  std::uint32_t x = 12345;
  for (char& c : noise) c = char((x = x * 1103515245u + 12345u) >> 24);
  const PackageEntries entries = {{"First.bin", std::string(100000, 'f')}, {"Rest.bin", noise}};
  TSetupPackageReader whole(*BuildPackage(entries));
  const std::string_view table = whole.TableBytes();
  std::vector<std::uint8_t> index(table.begin(), table.end());
  std::vector<std::uint8_t> shifted = index;
  shifted[4 + 2 + 2 * 9] += 1;  // the first entry's offset, one byte on
  struct Case {
    const char* what;
    std::vector<std::uint8_t> index;
    const char* error;    // what waiting for the product raises, null for nothing
  };
  const Case cases[] = {
      {"the package's own table", index, nullptr},
      {"an entry one byte off", shifted,
       "Package was corrupted\r\nThe installer's index of the product package does not match the package."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::promise<void> gate;
    auto stream = std::make_unique<TStalledStream>(BuildPackage(entries), 200000, gate.get_future().share());
    TSetupResources r(BuildPackage(StandardSetup()), std::move(stream), true, c.index);
    r.WaitForProductChecked();
    const TCustomSetupPackage::TEntryView first = r.GetFileView("First.bin");  // while the decode is stalled
    EXPECT_FALSE(r.ProductReady());
    EXPECT_EQ(first.Size, 100000);
    EXPECT_EQ(first.Data[0], 'f');
    gate.set_value();  // before anything can end the test: the decoder waits for it
    const TCustomSetupPackage::TEntryView rest = r.GetFileView("Rest.bin");
    if (!c.error) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest.Data), size_t(rest.Size)), noise);
      EXPECT_NO_THROW(r.WaitForProduct());
      continue;
    }
    try {
      r.WaitForProduct();
      ADD_FAILURE() << "no error";
    } catch (const ESetupPackageReadError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    // What was handed out stays readable after the failure.
    EXPECT_EQ(first.Data[0], 'f');
  }
}

TEST_F(ResourcesTest, AnIndexThatCannotBeReadIsADamagedInstaller) {
  const std::vector<std::vector<std::uint8_t>> indexes = {
      {},                                    // no count
      {5, 0, 0, 0, 0, 0},                    // five entries, none there
      {0, 0, 0, 0, 7},                       // a byte after the table
      {1, 0, 0, 0, 1, 0, 'a', 0,             // one entry at offset -1
       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& index : indexes) {
    SCOPED_TRACE(index.size());
    TSetupResources r(BuildPackage(StandardSetup()), BuildPackage({{"Data.bin", "data"}}), true, index);
    try {
      r.WaitForProductChecked();
      ADD_FAILURE() << "no error";
    } catch (const ESetupPackageReadError& e) {
      EXPECT_STREQ(e.what(), "Package was corrupted\r\nThe installer's index of the product package cannot be read.");
    }
  }
}

}  // namespace
