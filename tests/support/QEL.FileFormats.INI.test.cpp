/*
 * Exercises TQELIniFile: splitting raw lines into sections, case-insensitive lookup through
 * IniNameHash and SameText, typed reads and writes, merging, change notifications, and loading and
 * saving files in the encoding they were read in. Most tests load text with LoadFromString. The
 * IniFiles fixture gives each file test its own temporary directory and byte-exact read and write
 * helpers. Writes mark the file Modified and raise OnChanged, and a BeginUpdate/EndUpdate pair
 * folds several writes into one call at EndUpdate. UpdateFile and AutoSave write back through the
 * encoding detected on load.
 */
#include "QEL.FileFormats.INI.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "QEL.Text.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace {


// Sets LC_ALL for one scope: the user's locale as the text functions see it.
class ScopedLocale {
public:
  // Remembers any existing LC_ALL so the destructor can put it back; an unset variable leaves
  // saved_ empty.
  explicit ScopedLocale(const char* name) {
    if (const char* v = getenv("LC_ALL")) saved_ = v;
    setenv("LC_ALL", name, 1);
  }
  // An empty saved_ means LC_ALL was unset on entry, so it is removed again rather than set to an
  // empty string.
  ~ScopedLocale() {
    if (saved_) setenv("LC_ALL", saved_->c_str(), 1);
    else unsetenv("LC_ALL");
  }

private:
  std::optional<std::string> saved_;
};

void Load(TQELIniFile& ini, std::string_view text) { ini.LoadFromString(text); }

class IniFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // The pid and the test name keep directories apart between processes and between tests in one
    // run.
    dir_ = fs::temp_directory_path() / ("orvo-ini-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  static void Write(const std::string& path, std::string_view bytes) {
    // Binary mode keeps CR LF and marks byte for byte. The temporary stream is flushed and closed
    // at the end of the statement, before the test reads the file.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes so tests can compare exact encodings.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  fs::path dir_;
};

TEST(IniHash, ElfHashOverUpperCasedUtf16) {
  EXPECT_EQ(IniNameHash(""), 0u);
  EXPECT_EQ(IniNameHash("a"), 0x41u);
  // A single character hashes to its code, and each further one shifts the sum four bits: "AB"
  // gives 0x41 * 16 + 0x42 = 0x452.
  EXPECT_EQ(IniNameHash("AB"), 0x41u * 16 + 0x42u);
  EXPECT_EQ(IniNameHash("key"), IniNameHash("KEY"));
  // Long names fold the top bits back in and never use the top four bits.
  EXPECT_EQ(IniNameHash("ABCDEFGHIJKLMNOPQRSTUVWXYZ") & 0xF0000000u, 0u);
  // Reference ELF hash over the upper-cased name. Each step shifts in four bits, and once any of
  // the top four bits are set they are folded into bits 4 to 7 and cleared. Ten characters shift
  // far enough for the fold to happen.
  std::uint32_t h = 0;
  for (char c : std::string("ABCDEFGHIJ")) {
    h = (h << 4) + static_cast<unsigned char>(c);
    std::uint32_t g = h & 0xF0000000u;
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  // The lower-case input must hash like the upper-case loop above.
  EXPECT_EQ(IniNameHash("abcdefghij"), h);
}

TEST(IniHash, NamesThatCompareEqualHashEqualInAnyLocale) {
  // The user's locale must not matter: under a Turkish one the locale's upper
  // case of "i" is "İ", yet the comparison calls "Title" and "TITLE" equal.
  // The other rows differ in case in ways a locale's full upper-casing would
  // split (Kelvin sign, capital sharp s, Ohm sign) or the comparison keeps apart.
  ScopedLocale turkish("tr_TR.UTF-8");
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Title", "TITLE", true},
      {"\xE2\x84\xAA" "ey", "KEY", true},             // Kelvin sign
      {"stra\xC3\x9F" "e", "STRA\xE1\xBA\x9E" "E", true},  // ß, ẞ
      {"\xE2\x84\xA6", "\xCF\x89", true},              // Ohm sign, ω
      {"\xC4\xB1", "I", false},                         // dotless ı
      {"\xC4\xB0", "i", false},                         // dotted İ
  };
  for (const auto& c : cases) {
    // SameText is checked first, so a wrong comparison is reported before the hash and lookup
    // checks that rely on it.
    ASSERT_EQ(SameText(c.a, c.b), c.equal) << c.a << " / " << c.b;
    // Only equal names must hash equal; unequal names may still collide.
    if (c.equal) {
      EXPECT_EQ(IniNameHash(c.a), IniNameHash(c.b)) << c.a << " / " << c.b;
    }
    // Section and key lookups both go through the hash (the last section
    // found is another one, so its cache does not answer).
    TQELIniFile ini;
    ini.LoadFromString(std::string("[") + c.a + "]\n" + c.a + "=1\n[other]\nx=1\n");
    // Both section and key are looked up by the other spelling, so when the names differ the
    // default "missing" comes back.
    EXPECT_EQ(ini.ReadString(c.b, c.b, "missing"), c.equal ? "1" : "missing") << c.a << " / " << c.b;
  }
}

TEST(Ini, ParsesRawLinesExactly) {
  TQELIniFile ini;
  // Lines before the first section are dropped. CR LF, LF and a lone CR all end a line. [a]
  // compares equal to [A], so its lines join the first section.
  Load(ini,
       "dropped=1\r\n[A]\r\nk=1\r\n; comment\r\n\r\nno equals\r\n k = v \r\n[B]x\n[a]\nk=2\nk2=3\r[\n=empty\n"
       "[\xC3\x84]\nu=1\n");
  // Four sections: A (which also holds the lines of [a]), "B]", the empty name and the non-ASCII
  // one.
  ASSERT_EQ(ini.SectionCount(), 4);
  EXPECT_EQ(ini.SectionNames(0), "A");
  EXPECT_EQ(ini.SectionNames(1), "B]");  // last character dropped whatever it is
  EXPECT_EQ(ini.SectionNames(2), "");   // "[" alone
  // The empty line is dropped, while the comment and the line without "=" are kept as section
  // text.
  EXPECT_EQ(ini.ReadSectionText("A"), "k=1\r\n; comment\r\nno equals\r\n k = v \r\nk=2\r\nk2=3\r\n");
  EXPECT_EQ(ini.ReadString("A", "k"), "1");  // first occurrence wins
  EXPECT_EQ(ini.ReadString("a", "K2"), "3");
  EXPECT_FALSE(ini.ExistsKey("A", "k "));    // names are not trimmed
  EXPECT_EQ(ini.ReadString("A", " k "), " v ");
  EXPECT_EQ(ini.ReadString("", ""), "empty");
  EXPECT_EQ(ini.ReadString("\xC3\xA4", "U"), "1");
  EXPECT_FALSE(ini.ExistsSection("dropped"));
  TQELStringList keys;
  ini.ReadKeys("A", keys);
  // ReadKeys keeps duplicates and spacing but skips the comment and the line without "=".
  EXPECT_EQ(keys.Text(), "k\r\n k \r\nk\r\nk2\r\n");
}

TEST(Ini, ReadsTypedValues) {
  TQELIniFile ini;
  Load(ini, "[S]\nt=true\nz=0\nn=-5\nbad=12x\nr=1, 2,3,4\nr2=5,6\nh=0aFF\nodd=abc\nnothex=zz\nempty=\n");
  struct BoolCase {
    const char* key;
    bool def, expected;
  } bools[] = {{"t", false, false}, {"t", true, true}, {"z", true, false}, {"n", false, true}, {"missing", true, true}};
  for (const auto& c : bools) EXPECT_EQ(ini.ReadBool("S", c.key, c.def), c.expected) << c.key;
  EXPECT_EQ(ini.ReadInteger("S", "n", 7), -5);
  // "12x" is not a whole integer, so the default 7 comes back.
  EXPECT_EQ(ini.ReadInteger("S", "bad", 7), 7);
  EXPECT_EQ(ini.ReadRect("S", "r", {}), (TRect{1, 2, 3, 4}));
  // With only two numbers, the rect takes left and top from the value and keeps the default's
  // right and bottom.
  EXPECT_EQ(ini.ReadRect("S", "r2", {9, 9, 9, 9}), (TRect{5, 6, 9, 9}));
  EXPECT_EQ(ini.ReadRect("S", "none", {9, 8, 7, 6}), (TRect{9, 8, 7, 6}));

  // ReadStream decodes the hex pairs and writes them after what the stream already holds ("0a"
  // becomes byte 10). It then rewinds the read position to 0.
  std::stringstream s;
  s << "keep";
  ASSERT_TRUE(ini.ReadStream("S", "h", s));
  EXPECT_EQ(s.str(), "keep\x0a\xff");
  EXPECT_EQ(s.tellg(), 0);
  // Odd length, non-hex digits and a missing key all return false and leave the stream as it was.
  for (const char* key : {"odd", "nothex", "missing"}) {
    std::stringstream t;
    t << "x";
    EXPECT_FALSE(ini.ReadStream("S", key, t)) << key;
    EXPECT_EQ(t.str(), "x");
  }
  // In the callback form an empty value never calls the callback, and a callback that throws makes
  // ReadStream return false. The one that succeeds reads the first byte, 0x0a, so calls ends at
  // 10.
  int calls = 0;
  EXPECT_FALSE(ini.ReadStream("S", "empty", [&](std::istream&) { ++calls; }));
  EXPECT_FALSE(ini.ReadStream("S", "h", [&](std::istream&) { throw std::runtime_error("bad icon"); }));
  EXPECT_TRUE(ini.ReadStream("S", "h", [&](std::istream& in) { calls += in.get(); }));
  EXPECT_EQ(calls, 10);
}

TEST(Ini, WritesInPlaceAndDeletes) {
  TQELIniFile ini;
  Load(ini, "[S]\nk=1\nk=2\nother=x\n");
  // The first matching line is rewritten in place with the key spelling passed in ("K"), and the
  // section keeps its loaded name "S".
  ini.WriteString("s", "K", "3");
  EXPECT_EQ(ini.ReadSectionText("S"), "K=3\r\nk=2\r\nother=x\r\n");
  // Writing a value equal to the given default deletes the key instead of storing it.
  ini.WriteInteger("S", "other", 5, 5);
  EXPECT_FALSE(ini.ExistsKey("S", "other"));
  // Only the first of two duplicate lines goes; the second then answers reads.
  ini.WriteString("S", "k", "d", "d");
  EXPECT_EQ(ini.ReadString("S", "k"), "2");  // first line deleted, second remains
  ini.WriteBool("New", "b", true);
  ini.WriteRect("New", "r", {1, -2, 3, 4});
  std::istringstream bytes(std::string("\x00\xAB", 2));
  ini.WriteStream("New", "data", bytes);
  // A bool is stored as 1, a rect as a comma list and a stream as lower-case hex, each line ending
  // in CR LF.
  EXPECT_EQ(ini.ReadSectionText("New"), "b=1\r\nr=1,-2,3,4\r\ndata=00ab\r\n");
  // DeleteKey and EraseSection return true only when something was removed, and a second call
  // returns false.
  EXPECT_TRUE(ini.DeleteKey("New", "b"));
  EXPECT_FALSE(ini.DeleteKey("New", "b"));
  EXPECT_FALSE(ini.DeleteKey("Nope", "b"));
  EXPECT_TRUE(ini.EraseSection("new"));
  EXPECT_FALSE(ini.EraseSection("new"));
  EXPECT_FALSE(ini.ExistsSection("New"));
  // WriteSectionText replaces the whole body of the section, comments included.
  ini.WriteSectionText("S", "a=1\r\n;c\r\n");
  EXPECT_EQ(ini.ReadSectionText("S"), "a=1\r\n;c\r\n");
}

TEST(Ini, SavesNonEmptySectionsOnly) {
  TQELIniFile ini;
  ini.WriteString("A", "k", "v");
  ini.WriteString("B", "x", "y");
  ini.DeleteKey("B", "x");
  ini.WriteSectionText("C", "");
  TEncoding u8 = TEncoding::UTF8NoMark();
  // Sections left with no lines are not saved, and each saved section ends with an empty line.
  EXPECT_EQ(ini.SaveToBytes(&u8), "[A]\r\nk=v\r\n\r\n");
  // With no encoding given, the output is UTF-16 little-endian behind its mark.
  EXPECT_EQ(ini.SaveToBytes(), "\xFF\xFE" + Utf16("[A]\r\nk=v\r\n\r\n"));
}

TEST(Ini, MergeAssignAndEquality) {
  TQELIniFile target, source;
  Load(target, "[Common]\na=target\n");
  Load(source, "[Common]\na=source\nb=new\n;note\n[Extra]\n;comment\nx=1\n");
  // Without overwrite, existing values stay and only new keys are added, without the source's
  // comments. A section the target lacks is copied whole, comments and all.
  target.Merge(source, false);
  EXPECT_EQ(target.ReadSectionText("Common"), "a=target\r\nb=new\r\n");
  EXPECT_EQ(target.ReadSectionText("extra"), ";comment\r\nx=1\r\n");
  // With overwrite, source values replace existing ones.
  target.Merge(source, true);
  EXPECT_EQ(target.ReadString("Common", "a"), "source");

  TQELIniFile copy;
  copy.Assign(&target);
  EXPECT_TRUE(copy == target);
  copy.WriteString("Extra", "x", "2");
  EXPECT_FALSE(copy == target);
  // Assigning from null empties the file.
  copy.Assign(nullptr);
  EXPECT_TRUE(copy.IsEmpty());
}

TEST(Ini, ChangeNotificationsAndModified) {
  TQELIniFile ini;
  int changes = 0;
  ini.OnChanged = [&](TQELIniFile&) { ++changes; };
  ini.WriteString("S", "k", "v");
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(ini.Modified());
  ini.BeginUpdate();
  ini.WriteString("S", "k", "w");
  ini.WriteString("S", "j", "w");
  EXPECT_EQ(changes, 1);
  ini.EndUpdate();
  // The batched writes give one notification at EndUpdate.
  EXPECT_EQ(changes, 2);
  ini.SetModified(false);
  ini.Clear();
  // Clear counts as a change even right after SetModified(false).
  EXPECT_TRUE(ini.Modified());
}

TEST_F(IniFiles, AnsiFileIsReadAndWrittenBackInTheAnsiCodePage) {
  std::string path = Path("ansi.ini");
  Write(path, "[S]\r\nname=caf\xE9\r\n");
  TQELIniFile ini(path);
  // Loading from disk does not set Modified.
  EXPECT_FALSE(ini.Modified());
  EXPECT_EQ(ini.ReadString("S", "name"), "caf\xC3\xA9");
  ini.WriteString("S", "more", "\xC3\xBC");
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_FALSE(ini.Modified());
  // The file keeps its code page on save, and the new UTF-8 value is converted into it.
  EXPECT_EQ(Read(path), "[S]\r\nname=caf\xE9\r\nmore=\xFC\r\n\r\n");
}

TEST_F(IniFiles, EncodingsRoundTripThroughUpdateFile) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string saved;  // when it differs from bytes
  } cases[] = {
      {"utf8mark.ini", "\xEF\xBB\xBF[S]\r\nk=\xD0\x9F\r\n\r\n", ""},
      {"utf8plain.ini", "[S]\r\nk=\xD0\x9F\r\n\r\n", ""},
      {"utf16le.ini", "\xFF\xFE" + Utf16("[S]\r\nk=v\r\n\r\n"), ""},
      {"utf16be.ini", std::string("\xFE\xFF\0[\0S\0]\0\r\0\n\0k\0=\0v\0\r\0\n\0\r\0\n", 26), ""},
      // Damage inside marked text stays in its encoding, replaced by U+FFFD.
      {"utf16le-lone.ini", "\xFF\xFE" + Utf16("[S]\r\nk=") + std::string("\x00\xD8", 2) + Utf16("\r\n\r\n"),
       "\xFF\xFE" + Utf16("[S]\r\nk=") + "\xFD\xFF" + Utf16("\r\n\r\n")},
      {"utf16be-lone.ini", "\xFE\xFF" + Utf16("[S]\r\nk=", true) + std::string("\xDC\x00", 2) + Utf16("\r\n\r\n", true),
       "\xFE\xFF" + Utf16("[S]\r\nk=", true) + "\xFF\xFD" + Utf16("\r\n\r\n", true)},
      {"utf8mark-stray.ini", "\xEF\xBB\xBF[S]\r\nk=\xD0\x9F\xFF\r\n\r\n",
       "\xEF\xBB\xBF[S]\r\nk=\xD0\x9F\xEF\xBF\xBD\r\n\r\n"},
  };
  for (const auto& c : cases) {
    std::string path = Path(c.name);
    Write(path, c.bytes);
    {
      // The second argument turns on AutoSave, so leaving the block writes the file back.
      TQELIniFile ini(path, true);
      EXPECT_TRUE(ini.ExistsKey("S", "k")) << c.name;
      ini.WriteString("S", "k", ini.ReadString("S", "k"));  // a change that keeps the text
    }  // AutoSave writes on destruction
    // Round-tripping must keep mark and byte order, and damaged units come back as U+FFFD in the
    // file's own encoding.
    EXPECT_EQ(Read(path), c.saved.empty() ? c.bytes : c.saved) << c.name;
  }
}

TEST_F(IniFiles, MissingFilesAndFailedWrites) {
  TQELIniFile missing(Path("none.ini"));
  EXPECT_TRUE(missing.IsEmpty());
  EXPECT_FALSE(missing.Modified());
  EXPECT_TRUE(missing.UpdateFile());  // nothing to write
  TQELIniFile noName;
  noName.WriteString("S", "k", "v");
  // With no file name there is nowhere to write, so UpdateFile fails.
  EXPECT_FALSE(noName.UpdateFile());
  noName.SetFileName(Path("sub/none/x.ini"));
  // Directories on the path are not created, so this write fails too, and Modified stays set.
  EXPECT_FALSE(noName.UpdateFile());
  EXPECT_TRUE(noName.Modified());
  // A read-only file is overwritten.
  std::string ro = Path("ro.ini");
  Write(ro, "[S]\nk=1\n");
  fs::permissions(ro, fs::perms::owner_read);
  noName.SetFileName(ro);
  EXPECT_TRUE(noName.UpdateFile());
  TQELIniFile back(ro);
  EXPECT_EQ(back.ReadString("S", "k"), "v");
  // Merge from a file.
  TQELIniFile target;
  // Merge also takes a path and loads that file before merging.
  target.Merge(ro, false);
  EXPECT_EQ(target.ReadString("S", "k"), "v");
}

}  // namespace
