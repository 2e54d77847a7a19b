// Consistency of the demo product in resources/: every file the setup script,
// the add-on list and the pages name is there, every language file holds every
// key the program reads, the images have the sizes the wizard draws them at,
// and the stand-in programs record their runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Root of the demo resources: ORVO_SOURCE_DIR when set, otherwise three levels above this source
// file (tests/integration, then tests, then the source root), with "resources" appended.
fs::path Resources() {
  const char* src = std::getenv("ORVO_SOURCE_DIR");
  return (src ? fs::path(src) : fs::path(__FILE__).parent_path().parent_path().parent_path()) / "resources";
}

// Reads the whole file in binary mode, so line endings stay as stored; a file that cannot be
// opened yields an empty iterator range and thus an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One File element of Install.xml: its name attribute, its lang-family attribute (empty when
// absent) and its text (empty for a self-closing element).
struct ScriptFile {
  std::string name, langFamily, text;
  // Path of the file inside the product folder. Element text wins; otherwise the part of name
  // after the last '/', '\\' or ':', so "$DEST/bin/ORVO.exe" gives "ORVO.exe". With none of those
  // characters find_last_of returns npos, npos + 1 wraps to 0 and the whole name is kept.
  std::string Source() const {
    if (!text.empty()) return text;
    return name.substr(name.find_last_of("/\\:") + 1);
  }
};

// The File elements of one group of Install.xml (the script is plain: one
// element per line, attributes in the order name, lang-family).
std::vector<ScriptFile> Group(const std::string& xml, const std::string& group) {
  std::vector<ScriptFile> files;
  // Only the first opening and the first closing tag of the group count; the body runs from the
  // opening tag up to the closing one.
  auto start = xml.find("<" + group + ">");
  auto end = xml.find("</" + group + ">");
  // A missing group yields no elements, which the size assertions in the tests then report.
  if (start == std::string::npos || end == std::string::npos) return files;
  std::string body = xml.substr(start, end - start);
  // Capture 1 is name, 2 the optional lang-family, 3 the text of the long form; the text may not
  // contain '<', and a self-closing element leaves capture 3 empty.
  static const std::regex file(
      R"re(<File\s+name="([^"]*)"(?:\s+lang-family="([^"]*)")?\s*(?:/>|>([^<]*)</File>))re");
  for (std::sregex_iterator it(body.begin(), body.end(), file), last; it != last; ++it)
    files.push_back({(*it)[1], (*it)[2], (*it)[3]});
  return files;
}

using Sections = std::map<std::string, std::map<std::string, std::string>>;

// Parses a language file into section, key and value. The byte-order mark is required and then
// stripped, so it never ends up in the first header.
Sections ParseLng(const fs::path& p) {
  std::string text = ReadFile(p);
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u) << p << " has no UTF-8 byte-order mark";
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  Sections sections;
  std::string current;
  bool inSection = false;
  std::size_t pos = 0;
  // The loop runs while pos <= size so a last line without a line end is still read; when no line
  // end remains pos jumps past the end to stop. In CRLF files the '\r' ends the line and the '\n'
  // that follows gives an empty line, which is skipped.
  while (pos <= text.size()) {
    std::size_t eol = text.find_first_of("\r\n", pos);
    std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    pos = eol == std::string::npos ? text.size() + 1 : eol + 1;
    if (line.empty()) continue;
    // Header: first and last character are dropped, so "[PageSetup]" gives "PageSetup"; indexing
    // sections creates the entry even when the section holds no keys.
    if (line[0] == '[') {
      current = line.substr(1, line.size() - 2);
      inSection = true;
      sections[current];
      continue;
    }
    // Lines before the first header and lines starting with ';' are ignored.
    if (!inSection || line[0] == ';') continue;
    auto eq = line.find('=');
    // Any other line must hold '='. The key is everything before the first '=', so a value may
    // itself contain '='; a key seen twice in one section fails and the later value is kept.
    EXPECT_NE(eq, std::string::npos) << p << ": " << line;
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    EXPECT_EQ(sections[current].count(key), 0u) << p << ": [" << current << "] " << key << " twice";
    sections[current][key] = line.substr(eq + 1);
  }
  return sections;
}

// Counts "%s" placeholders, and every '%' must begin one. The search resumes two characters after
// each match, so "%s of %s" gives 2; a trailing '%' compares as a one-character "%" against "%s",
// differs and is reported.
int CountFormats(const std::string& s) {
  int n = 0;
  for (std::size_t i = s.find('%'); i != std::string::npos; i = s.find('%', i + 2)) {
    EXPECT_EQ(s.compare(i, 2, "%s"), 0) << "stray % in: " << s;
    ++n;
  }
  return n;
}

// Width and height from a PNG file's header.
std::pair<unsigned, unsigned> PngSize(const fs::path& p) {
  std::string b = ReadFile(p);
  // Files shorter than the signature plus width and height, or without the PNG signature, give {0,
  // 0}, which never equals an expected size.
  if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  // Big-endian 32-bit read; width sits at offset 16 and height at 20, after the 8-byte signature
  // and the first chunk's length and type.
  auto be32 = [&](std::size_t at) {
    return unsigned((unsigned char)b[at]) << 24 | unsigned((unsigned char)b[at + 1]) << 16 |
           unsigned((unsigned char)b[at + 2]) << 8 | unsigned((unsigned char)b[at + 3]);
  };
  return {be32(16), be32(20)};
}

// Every key the program reads, by section, with the number of %s it formats.
const std::map<std::string, std::map<std::string, int>>& RequiredKeys() {
  // Built once on first call. The number per key is the exact count of "%s" a value must contain,
  // e.g. Common E7 takes three and PageAddons L2 takes two.
  static const std::map<std::string, std::map<std::string, int>> keys = {
      {"File", {{"Name", 0}, {"LangId", 0}, {"Author", 0}, {"VersionId", 0}, {"Icon", 0},
                {"Family", 0}, {"ANSICP", 0}}},
      {"Common", {{"Caption", 0}, {"bBack", 0}, {"bNext", 0}, {"bInstall", 0}, {"bUninstall", 0},
                  {"bFinish", 0}, {"lBrowse", 0}, {"lNewFolder", 0}, {"lCancel", 0}, {"lOk", 0},
                  {"QM", 0}, {"QM2", 1}, {"E1", 1}, {"E3", 1}, {"E4", 0}, {"A1", 0}, {"A2", 0},
                  {"A3", 0}, {"A4", 0}, {"A5", 0}, {"A6", 0}, {"A7", 0}, {"A8", 0}, {"A9", 0},
                  {"E5", 0}, {"E6", 1}, {"A10", 1}, {"CaptionUninstall", 0}, {"lBrowsePrompt", 0},
                  {"lBrowseFolder", 0}, {"lYes", 0}, {"lNo", 0}, {"lAbort", 0}, {"lRetry", 0}, {"lIgnore", 0},
                  {"E7", 3}, {"E8", 2}, {"E9", 1}, {"OS1", 1}, {"OS2", 1}, {"OS3", 1}, {"OS4", 1}, {"OS5", 1},
                  {"OS6", 2}, {"OS7", 1}}},
      {"PageWelcome", {{"Title", 0}, {"Description", 0}, {"L1", 0}, {"L2", 0}}},
      {"PageLicense", {{"Title", 0}, {"Description", 0}, {"L1", 0}}},
      {"PageSetup", {{"Title", 0}, {"Description", 0}, {"LB1", 0}, {"Browse", 0}, {"CB1", 0},
                     {"CB2", 0}, {"CB3", 0}, {"CB3Hint", 0}, {"CB4", 0}, {"LB2", 0}, {"W1", 0},
                     {"W3", 0}, {"W4", 0}, {"E1", 0}}},
      {"PageAddons", {{"Title", 0}, {"Description", 0}, {"L0", 0}, {"CB1", 0}, {"CB2", 0},
                      {"CB3", 0}, {"L1", 1}, {"L2", 2}}},
      {"PageIntegration", {{"Title", 0}, {"Description", 0}, {"LB1", 0}, {"LB2", 0}, {"CB1", 0},
                           {"CB2", 0}, {"CB3", 0}, {"CB4", 0}, {"CB4Hint", 0}, {"CB5", 0}}},
      {"PageReadyToInstall", {{"Title", 0}, {"Description", 0}}},
      {"PageInstall", {{"Title", 0}, {"Description", 0}, {"L1", 0}}},
      {"PageUninstall", {{"Title", 0}, {"Description", 0}, {"L1", 0}}},
      {"PageFinish", {{"Title", 0}, {"Description", 0}, {"L1", 0}, {"L2", 0}, {"L3", 0},
                      {"E1", 0}, {"E2", 0}, {"CB1", 0}, {"CB2", 0}}},
      {"PageUninstallParams", {{"Title", 0}, {"Description", 0}, {"CB1", 0}, {"CB2", 0}}},
      {"PageUninstallFinish", {{"Title", 0}, {"Description", 0}, {"L1", 0}, {"L2", 0},
                               {"E1", 0}, {"E2", 0}}},
  };
  return keys;
}

// Each test gets fresh paths and the text of setup/Install.xml, which is empty when the file is
// missing; the first test asserts it is not.
class DemoResources : public ::testing::Test {
 protected:
  fs::path setup = Resources() / "setup";
  fs::path product = Resources() / "product";
  std::string xml = ReadFile(setup / "Install.xml");
};

TEST_F(DemoResources, ScriptNamesOnlyFilesThatExist) {
  ASSERT_FALSE(xml.empty());
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
  // The settings are matched as plain substrings, so the attribute order and the single space
  // between them must be exactly as written here.
  for (const char* setting : {"name=\"ProductName\" value=\"ORVO\"",
                              "name=\"ProductVersion\" value=\"5.40\"",
                              "name=\"ProductVersionId\" value=\"5402\"", "name=\"Publisher\"",
                              "name=\"ProductVersionNo\"", "name=\"BuildDate\"", "name=\"HomePage\""})
    EXPECT_NE(xml.find(setting), std::string::npos) << setting;

  auto components = Group(xml, "Components");
  ASSERT_GE(components.size(), 10u);
  std::set<std::string> families;
  bool outside = false;
  for (const ScriptFile& f : components) {
    EXPECT_TRUE(fs::is_regular_file(product / f.Source())) << f.Source();
    // Every component installs under $DEST/ or $PROGRAMS/, and outside requires at least one that
    // is not under $DEST/.
    EXPECT_TRUE(f.name.rfind("$DEST/", 0) == 0 || f.name.rfind("$PROGRAMS/", 0) == 0) << f.name;
    outside |= f.name.rfind("$DEST/", 0) != 0;
    families.insert(f.langFamily);
  }
  EXPECT_TRUE(outside);
  // Exact set: "" stands for files without lang-family, so the script must hold shared files and
  // files of each of the three families.
  EXPECT_EQ(families, (std::set<std::string>{"", "EN", "RU", "DE"}));
  // Every product file is installed by some component.
  for (const auto& e : fs::recursive_directory_iterator(product)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), product).generic_string();
    bool used = false;
    for (const ScriptFile& f : components) used |= f.Source() == rel;
    EXPECT_TRUE(used) << rel << " is not installed by Install.xml";
  }

  // Each license name is a path relative to the setup folder; the file must start with the RTF
  // header and contain an https link.
  auto licences = Group(xml, "license");
  ASSERT_EQ(licences.size(), 2u);
  for (const ScriptFile& f : licences) {
    std::string rtf = ReadFile(setup / f.name);
    EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u) << f.name;
    EXPECT_NE(rtf.find("https://"), std::string::npos) << f.name;
  }

  auto shortcuts = Group(xml, "Shortcuts");
  ASSERT_EQ(shortcuts.size(), 3u);
  for (const ScriptFile& f : shortcuts) {
    // The length test keeps a bare ".desktop" from passing; the prefix must stand at the very
    // start of the name.
    EXPECT_TRUE(f.name.size() > 8 && f.name.compare(f.name.size() - 8, 8, ".desktop") == 0) << f.name;
    EXPECT_TRUE(f.name.find("$DESKTOP") == 0 || f.name.find("$STARTMENU") == 0) << f.name;
  }
  EXPECT_EQ(Group(xml, "Actions").size(), 2u);
}

TEST_F(DemoResources, LanguageFilesHoldEveryKey) {
  // Language file name paired with the code expected in its [File] Family.
  std::map<std::string, std::string> families = {
      {"English", "EN"}, {"Russian", "RU"}, {"German", "DE"}};
  auto actions = Group(xml, "Actions");
  for (const auto& [lang, family] : families) {
    Sections s = ParseLng(setup / (lang + ".lng"));
    EXPECT_EQ(s["File"]["Family"], family) << lang;
    EXPECT_FALSE(s["File"]["Icon"].empty()) << lang;
    // A missing key stops the whole test by ASSERT, before the lookups that follow would insert
    // it; present keys must be non-empty and carry exactly the expected number of "%s".
    for (const auto& [section, keys] : RequiredKeys())
      for (const auto& [key, formats] : keys) {
        ASSERT_TRUE(s[section].count(key)) << lang << ": [" << section << "] " << key;
        EXPECT_FALSE(s[section][key].empty()) << lang << ": [" << section << "] " << key;
        EXPECT_EQ(CountFormats(s[section][key]), formats) << lang << ": [" << section << "] " << key;
      }
    // The finish page captions its run check boxes with the Actions' keys.
    for (const ScriptFile& a : actions)
      EXPECT_TRUE(s["PageFinish"].count(a.Source())) << lang << ": " << a.Source();
  }
}

TEST_F(DemoResources, AddonListAndImages) {
  std::map<std::string, std::string> addons;
  std::string text = ReadFile(setup / "addons.ini");
  // Each match is an upper-case or digit key, '=' and the rest of the line; section headers and
  // other lines never match, and a repeated key keeps its last value.
  static const std::regex line(R"re(([A-Z0-9]+)=([^\r\n]*))re");
  for (std::sregex_iterator it(text.begin(), text.end(), line), last; it != last; ++it)
    addons[(*it)[1]] = (*it)[2];
  // Indexing a missing key inserts an empty value, so a missing key and an empty one fail alike.
  for (const char* key : {"P1", "P2", "P3", "P4", "CL", "I0", "L0", "L1", "L2"})
    EXPECT_FALSE(addons[key].empty()) << key;
  EXPECT_EQ(CountFormats(addons["CL"]), 1);
  // P4 names a file in the setup folder that must be a shell script.
  EXPECT_EQ(ReadFile(setup / addons["P4"]).rfind("#!/bin/sh\n", 0), 0u);

  // Pixel sizes the images must have; I0 names an image in the setup folder, read from addons.ini
  // above.
  struct Image {
    fs::path path;
    unsigned width, height;
  } images[] = {
      {setup / "header.png", 1280, 106},       {setup / "header_dark.png", 1280, 106},
      {setup / "wizard_light.png", 376, 870},  {setup / "wizard_dark.png", 376, 870},
      {setup / addons["I0"], 96, 96},          {product / "Icons/ORVO.png", 256, 256},
  };
  for (const Image& i : images)
    EXPECT_EQ(PngSize(i.path), std::make_pair(i.width, i.height)) << i.path;
}

TEST_F(DemoResources, StandInProgramsRecordTheirRuns) {
  // mkdtemp replaces the XXXXXX in place, which is why the string's own writable buffer is passed.
  std::string tmpl = (fs::temp_directory_path() / "orvo-demo-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  fs::path dir = tmpl;
  // A folder with a space in its path, which the single quotes in run keep as one argument.
  fs::path folder = dir / "Program Files" / "ORVO";
  fs::create_directories(folder);
  for (const char* name : {"Rodurire.exe", "ORVO.exe"})
    fs::copy_file(product / name, folder / name);
  fs::copy_file(setup / "PixelleSetup.exe", dir / "PixelleSetup.exe");

  // Runs one shell command with an environment prefix, either "env -u VAR" to remove a variable or
  // "VAR='path'" to set it; output is discarded and system's status is returned, 0 when the
  // program exits with 0.
  auto run = [](const std::string& env, const fs::path& program, const std::string& args) {
    std::string cmd = env + " '" + program.string() + "' " + args + " >/dev/null";
    return std::system(cmd.c_str());
  };
  // Without the variable the log lies beside the program; one line per run.
  EXPECT_EQ(run("env -u ORVO_RODURIRE_LOG", folder / "Rodurire.exe",
                "/REG=L1 /REG=D1 /REG=R1 /REG=M1 /REG=R2 /REG_UI"), 0);
  EXPECT_EQ(run("env -u ORVO_RODURIRE_LOG", folder / "Rodurire.exe", "/REG=U"), 0);
  EXPECT_EQ(ReadFile(folder / "Rodurire.log"),
            "/REG=L1 /REG=D1 /REG=R1 /REG=M1 /REG=R2 /REG_UI\n/REG=U\n");

  fs::path log = dir / "switches.log";
  // With the variable set, the log goes to that path instead; the file is new, so it holds just
  // this run's line.
  EXPECT_EQ(run("ORVO_RODURIRE_LOG='" + log.string() + "'", folder / "Rodurire.exe", "/REG=U"), 0);
  EXPECT_EQ(ReadFile(log), "/REG=U\n");

  fs::path played = dir / "played.log";
  // A run with no arguments still writes a line, which is then only "\n".
  EXPECT_EQ(run("ORVO_PLAYER_LOG='" + played.string() + "'", folder / "ORVO.exe", ""), 0);
  EXPECT_EQ(ReadFile(played), "\n");

  // The trailing space is dropped by the shell's word splitting, so the logged line ends without
  // it.
  EXPECT_EQ(run("env -u ORVO_ADDON_LOG", dir / "PixelleSetup.exe",
                "--silent --source orvo --no-file-types --default-viewer "), 0);
  EXPECT_EQ(ReadFile(dir / "PixelleSetup.log"),
            "--silent --source orvo --no-file-types --default-viewer\n");
  // EXPECT failures do not return, so the folder is removed even when a check above failed.
  fs::remove_all(dir);
}

}  // namespace
