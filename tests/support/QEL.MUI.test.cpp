/*
 * Tests the language-file layer: lookups with English fallback, escape and code-page handling,
 * listener and form notification order, header parsing and the section and item helpers. The
 * fixture points the process-wide language folder at a fresh temporary directory holding an
 * English file, so every TQELLocalization in a test resolves names only against files written
 * there. Teardown clears the forms broadcast and the default ANSI code page, because both are
 * global and a test may set them.
 */
#include "QEL.MUI.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class LanguageFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id plus the test name keeps parallel runs and separate tests from sharing files.
    dir_ = fs::temp_directory_path() / ("orvo-mui-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    SetLangFolder(dir_.string());
    // The English file starts with a UTF-8 byte order mark, so loading must skip it before
    // reaching the first section.
    Write("English.lng", "\xEF\xBB\xBF[File]\nName=English\nLangId=1033\n[Common]\nCaption=Setup\nOnly=en\n"
                         "[PageWelcome]\nTitle=Welcome\n");
  }
  void TearDown() override {
    // The broadcast lambda of one test captures a local log, so it has to be cleared before that
    // log goes out of scope.
    LangSetFormsBroadcast(nullptr);
    SetDefaultAnsiCodePage(0);
    fs::remove_all(dir_);
  }
  void Write(const char* name, std::string_view bytes) {
    std::ofstream((dir_ / name).string(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  fs::path dir_;
};

// German lacks Caption and Title and receives them from English, but Russian gets no such fallback
// and returns the caller's default. The name "russian.LNG" still finds Russian.lng, so file lookup
// ignores case. A missing file loads as an empty language and is not marked Modified.
TEST_F(LanguageFiles, MissingTextsFallBackToEnglishExceptForRussian) {
  Write("German.lng", "[File]\nName=Deutsch\n[Common]\nOnly=de\n");
  Write("Russian.lng", "[File]\nName=Russian\n[Common]\nOnly=ru\n");
  TQELLocalization de("German.lng");
  // FileName reports the full path inside the language folder, not the bare name that was passed
  // in.
  EXPECT_EQ(de.FileName(), (dir_ / "German.lng").string());
  EXPECT_EQ(de.ReadString("Common", "Caption", "dflt"), "Setup");
  EXPECT_EQ(de.ReadString("Common", "Only"), "de");
  EXPECT_EQ(de.ReadString("PageWelcome", "Title"), "Welcome");
  TQELLocalization ru("russian.LNG");
  EXPECT_EQ(ru.ReadString("Common", "Caption", "dflt"), "dflt");
  TQELLocalization missing("Nope.lng");
  EXPECT_EQ(missing.ReadString("Common", "Caption", "dflt"), "dflt");  // an empty language: defaults only
  EXPECT_FALSE(missing.Modified());
}

TEST_F(LanguageFiles, LineBreakEscapesAndAnsiCodePage) {
  // The file holds a literal backslash followed by n, which ReadString turns into CRLF. ANSICP in
  // [File] sets the process-wide default code page as a side effect of loading.
  Write("Cyr.lng", "[File]\nANSICP=1251\n[Common]\nText=one\\ntwo\\n\n");
  TQELLocalization l("Cyr.lng");
  EXPECT_EQ(l.ReadString("Common", "Text"), "one\r\ntwo\r\n");
  EXPECT_EQ(GetDefaultAnsiCodePage(), 1251);
}

struct Recorder : IQELLocalizationListener, IQELLocalizationListener2, IQELLocalizationListener3 {
  explicit Recorder(std::string* log) : log(log) {}
  void LocalizationChanged() override { *log += "1"; }
  void LocalizationChanged2() override { *log += "2"; }
  void LocalizationChanged3() override { *log += "3"; }
  std::string* log;
};
struct OnlyFirst : IQELLocalizationListener {
  explicit OnlyFirst(std::string* log) : log(log) {}
  void LocalizationChanged() override { *log += "a"; }
  std::string* log;
};

// Only Recorder implements the second and third interfaces. The expected log therefore reads:
// Recorder's 2 and 3, then the forms broadcast with its message, then every listener's first
// callback in the order added (Recorder's 1, then OnlyFirst's a). After RemoveListener, only the
// "a" drops out.
TEST_F(LanguageFiles, ListenersAndFormsAreNotifiedInOrder) {
  std::string log;
  TQELLocalization l;
  l.AddListener(std::make_shared<Recorder>(&log));
  auto first = std::make_shared<OnlyFirst>(&log);
  l.AddListener(first);
  LangSetFormsBroadcast([&](unsigned msg) { log += "[" + std::to_string(msg) + "]"; });
  l.LoadFromFile("English.lng");
  EXPECT_EQ(log, "23[1125]1a");
  l.RemoveListener(first);
  log.clear();
  l.LoadFromFile("English.lng");
  EXPECT_EQ(log, "23[1125]1");
}

// Icon is read as hex into raw bytes, so "00ff10" gives three bytes. Invalid digits ("0g") or an
// odd count ("abc") give an empty icon, and a non-numeric LangId gives 0. LangGetInfo returns true
// even for an empty file.
TEST(LanguageInfo, HeaderFieldsAndIcon) {
  struct Case {
    const char* text;
    TQELLocalizationInfo info;
    std::string icon;
  } cases[] = {
      {"[File]\nName=Deutsch\nAuthor=A\nLangId=1031\nVersionId=3\nIcon=00ff10\n", {"A", 1031, "Deutsch", 3},
       std::string("\x00\xFF\x10", 3)},
      {"[File]\nLangId=x\nIcon=0g\n", {"", 0, "", 0}, ""},
      {"[File]\nIcon=abc\n", {}, ""},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    TQELIniFile f;
    f.LoadFromString(c.text);
    // Stale starting values show that every field, and the icon, is overwritten even when its key
    // is absent.
    TQELLocalizationInfo info{"stale", 9, "stale", 9};
    std::string icon = "stale";
    EXPECT_TRUE(LangGetInfo(f, info, &icon));
    EXPECT_EQ(info.Author, c.info.Author);
    EXPECT_EQ(info.LangId, c.info.LangId);
    EXPECT_EQ(info.Name, c.info.Name);
    EXPECT_EQ(info.VersionId, c.info.VersionId);
    EXPECT_EQ(icon, c.icon) << c.text;
  }
}

TEST(LanguageHelpers, SubSectionsAndItems) {
  // The dot is left out when the subsection name is empty.
  EXPECT_EQ(LangSubSection("PageSetup", "cbKind"), "PageSetup.cbKind");
  EXPECT_EQ(LangSubSection("PageSetup", ""), "PageSetup");
  TQELIniFile lang;
  lang.LoadFromString("[Form.cb]\ni[1]=Second\n");
  TQELStringList items;
  for (auto s : {"a", "b", "c"}) items.Add(s);
  // "form.CB" finds [Form.cb], so section lookup ignores case. The i[1] key replaces only the item
  // at zero-based index 1 and leaves the other items alone.
  LangApplyToItems(lang, "form.CB", items);
  EXPECT_EQ(items.Text(), "a\r\nSecond\r\nc\r\n");
}

}  // namespace
