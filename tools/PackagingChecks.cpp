/*
 * Validates a package before it is built: the file names of the setup and product folders, the
 * setup script Install.xml, the .lng language files and addons.ini. It reports errors and warnings
 * instead of stopping at the first problem. TChecker turns the input's name lists into case-folded
 * sets, and Run drives the checks in a fixed order. It skips the checks that need the script when
 * Install.xml is absent, unreadable or rejected. Every check appends to found_, which Run groups
 * by file and sorts by line. CheckWindowModule separately looks for the window module's resource
 * files on disk.
 */
#include "PackagingChecks.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string_view>

#include "QEL.FileFormats.INI.h"
#include "QEL.FileFormats.XML.h"
#include "QEL.SysUtils.h"
#include "QEL.Text.h"
#include "Setup.Core.Script.h"

namespace {

namespace fs = std::filesystem;

// The texts the program reads from the language files, by section (docs/
// language-keys.md). Formats: how many "%s" the text must hold.
struct TKey {
  const char* Name;
  // How many "%s" the program fills into the text; 0 means the count is not checked.
  int Formats = 0;
};
struct TSection {
  const char* Name;
  // Always sections are checked for every run, Window sections only when the wizard is shown, and
  // Addons sections only when OffersAddons holds.
  enum { Always, Window, Addons } When;
  std::vector<TKey> Keys;
};

const std::vector<TSection>& LanguageSections() {
  // Built once on first use; the order of keys here is the order in which missing keys are listed
  // in a message.
  static const std::vector<TSection> sections = {
      {"Common",
       TSection::Always,
       {{"Caption"}, {"bBack"},    {"bNext"},      {"bInstall"}, {"bUninstall"}, {"bFinish"}, {"lBrowse"},
        {"lNewFolder"}, {"lCancel"}, {"lOk"},      {"QM"},       {"QM2", 1},     {"E1", 1},   {"E3", 1},
        {"E4"},      {"E5"},       {"E6", 1},      {"A1"},       {"A2"},         {"A3"},      {"A4"},
        {"A5"},      {"A6"},       {"A7"},         {"A8"},       {"A9"},         {"A10", 1}}},
      {"PageWelcome", TSection::Window, {{"Title"}, {"Description"}, {"L1"}, {"L2"}}},
      {"PageLicense", TSection::Window, {{"Title"}, {"Description"}, {"L1"}}},
      {"PageSetup",
       TSection::Window,
       {{"Title"}, {"Description"}, {"LB1"}, {"Browse"}, {"CB1"}, {"CB2"}, {"CB3"}, {"CB3Hint"}, {"CB4"},
        {"LB2"}, {"W1"}, {"W3"}}},
      {"PageAddons",
       TSection::Addons,
       {{"Title"}, {"Description"}, {"L0"}, {"CB1"}, {"CB2"}, {"CB3"}, {"L1", 1}, {"L2", 2}}},
      {"PageIntegration",
       TSection::Window,
       {{"Title"}, {"Description"}, {"LB1"}, {"LB2"}, {"CB1"}, {"CB2"}, {"CB3"}, {"CB4"}, {"CB4Hint"}, {"CB5"}}},
      {"PageReadyToInstall", TSection::Window, {{"Title"}, {"Description"}}},
      {"PageInstall", TSection::Window, {{"Title"}, {"Description"}, {"L1"}}},
      {"PageUninstall", TSection::Window, {{"Title"}, {"Description"}, {"L1"}}},
      {"PageFinish",
       TSection::Window,
       {{"Title"}, {"Description"}, {"L1"}, {"L2"}, {"L3"}, {"E1"}, {"E2"}, {"CB1"}, {"CB2"}}},
      {"PageUninstallParams", TSection::Window, {{"Title"}, {"Description"}, {"CB1"}, {"CB2"}}},
      {"PageUninstallFinish", TSection::Window, {{"Title"}, {"Description"}, {"L1"}, {"L2"}, {"E1"}, {"E2"}}},
  };
  return sections;
}

// The settings the program reads from the script.
const char* const kSettings[] = {"ProductName", "ProductVersion", "ProductVersionId", "ProductVersionNo",
                                 "Publisher",   "BuildDate",      "HomePage"};

// The pictures the wizard draws; a window run stops without them.
const char* const kWizardImages[] = {"header.png", "header_dark.png", "wizard_light.png", "wizard_dark.png"};

// The language whose interactive runs offer the add-on of "addons.ini" (the
// product module's rule).
const char kAddonsLanguage[] = "Russian.lng";

class TChecker {
public:
  // Folds the names once, so every lookup below ignores case. The checker keeps a reference to the
  // input, which must outlive it.
  explicit TChecker(const TPackCheckInput& input) : in_(input) {
    for (const auto& n : in_.SetupNames) setup_.insert(FoldCase(n));
    for (const auto& n : in_.ProductNames) product_.insert(FoldCase(n));
  }

  std::vector<TPackDiagnostic> Run() {
    CheckRequiredFiles();
    const bool scriptRead = LoadScript();
    // Languages are read even without a script, and the language-text and add-on checks run in
    // either case.
    ReadLanguages();
    if (scriptRead) {
      CheckScriptStructure();
      CheckSettings();
      CheckEntries();
      CheckTargets();
      CheckFamilies();
    }
    CheckLanguageTexts();
    CheckAddons();
    if (scriptRead) CheckUnnamedProductFiles();
    for (const auto& folder : in_.EmptyFolders)
      Warning(folder, 0, "the folder holds no file: a package holds only files, so it is not packed and not installed");
    // Each file's findings together, in the order the files came up, and by
    // line within a file.
    std::map<std::string, size_t> order;
    // emplace keeps the first index of each file, so files rank by where their first finding was
    // emitted, and all of a file's findings then sit together.
    for (const auto& d : found_) order.emplace(d.File, order.size());
    // The sort is stable, so findings with equal file and line keep their emission order, such as
    // several line-0 messages about one folder.
    std::stable_sort(found_.begin(), found_.end(), [&](const TPackDiagnostic& a, const TPackDiagnostic& b) {
      const size_t fa = order[a.File], fb = order[b.File];
      return fa != fb ? fa < fb : a.Line < b.Line;
    });
    // found_ is moved out, so a checker serves one run; CheckPackaging makes a fresh one on each
    // call.
    return std::move(found_);
  }

private:
  struct TLanguage {
    std::string Name;   // entry name
    std::string Shown;  // path as shown
    std::string Text;   // the file's bytes
    std::unique_ptr<TQELIniFile> Ini;
    bool English = false;
  };

  void Add(TPackDiagnostic::TKind kind, const std::string& file, int line, std::string message) {
    found_.push_back({kind, file, line, std::move(message)});
  }
  void Error(const std::string& file, int line, std::string message) {
    Add(TPackDiagnostic::TKind::Error, file, line, std::move(message));
  }
  void Warning(const std::string& file, int line, std::string message) {
    Add(TPackDiagnostic::TKind::Warning, file, line, std::move(message));
  }

  std::string SetupPath(const std::string& name) const { return Join(in_.SetupFolder, name); }
  std::string ProductPath(const std::string& name) const { return Join(in_.ProductFolder, name); }
  std::string ScriptPath() const { return SetupPath("Install.xml"); }
  static std::string Join(const std::string& folder, const std::string& name) {
    // An empty folder leaves the name as it is; otherwise exactly one slash joins the two parts.
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
  }

  bool InSetup(const std::string& name) const { return setup_.count(FoldCase(name)) != 0; }
  bool InProduct(const std::string& name) const { return product_.count(FoldCase(name)) != 0; }
  // The installer looks an entry up in the product package, then in the
  // setup package, without regard to case.
  bool Resolves(const std::string& name) const { return InProduct(name) || InSetup(name); }

  // The setup entry's name as the folder spells it (lookups ignore case).
  std::string SetupSpelling(const std::string& name) const {
    // Returns the first setup name equal ignoring case; a name not in the folder comes back as
    // given.
    for (const auto& n : in_.SetupNames)
      if (SameText(n, name)) return n;
    return name;
  }

  std::string ReadSetup(const std::string& name, bool& ok) {
    // A read failure becomes an error on the file, and the function returns an empty string with
    // ok false; callers then skip the file.
    ok = false;
    try {
      std::string bytes = in_.ReadSetupFile(SetupSpelling(name));
      ok = true;
      return bytes;
    } catch (const std::exception& e) {
      Error(SetupPath(SetupSpelling(name)), 0, Format("cannot be read: %s", std::string(e.what())));
    }
    return std::string();
  }

  // --- Required files --------------------------------------------------------

  void CheckRequiredFiles() {
    if (!InSetup("Install.xml"))
      Error(in_.SetupFolder, 0, "the setup folder holds no \"Install.xml\", the setup script");
    if (!InSetup("English.lng"))
      Error(in_.SetupFolder, 0,
            "the setup folder holds no \"English.lng\": every text of the installer comes from it (the other "
            "languages fall back to it)");
    // Wizard images may come from either package, since Resolves looks in both; Install.xml and
    // English.lng must be in the setup folder itself.
    if (in_.Window)
      for (const char* image : kWizardImages)
        if (!Resolves(image))
          Error(in_.SetupFolder, 0,
                Format("the setup folder holds no \"%s\": the wizard draws it and cannot show its window without it",
                       image));
  }

  // --- The script -------------------------------------------------------------

  bool LoadScript() {
    // Returns false when the script is missing, unreadable or rejected by LoadChecked, and a
    // rejection becomes one error at the parser's line. Otherwise the same text is loaded again as
    // plain XML into document_, which the structure checks walk for elements the script model
    // passes over.
    if (!InSetup("Install.xml")) return false;
    bool ok;
    scriptText_ = ReadSetup("Install.xml", ok);
    if (!ok) return false;
    try {
      script_.LoadChecked(scriptText_);
    } catch (const ESetupScriptError& e) {
      Error(ScriptPath(), e.Line(), e.Message());
      return false;
    }
    std::istringstream text(scriptText_);
    document_.LoadFromStream(text);
    return true;
  }

  static bool Named(const TQELXMLNode& node, const char* name) {
    // A name matches only if it has the same UTF-16 length as the wanted one and is equal to it
    // ignoring case.
    return Utf16Length(node.NodeName) == Utf16Length(name) && SameText(node.NodeName, name);
  }

  // Elements the installer passes over: most likely a misspelt name.
  void CheckScriptStructure() {
    if (document_.Count() == 0) return;
    const TQELXMLNode& root = *document_.Nodes(0);
    // FindNode gives the first child of each name. Every other child of the root gets a warning,
    // with a second <product> or <setup> worded as a duplicate.
    TQELXMLNode* product = root.FindNode("product");
    TQELXMLNode* setup = root.FindNode("setup");
    for (int i = 0; i < root.Count(); ++i) {
      const TQELXMLNode& child = *root.Nodes(i);
      if (&child == product || &child == setup) continue;
      if (SameTextAscii(child.NodeName, "product") || SameTextAscii(child.NodeName, "setup"))
        Warning(ScriptPath(), child.Line, Format("this <%s> is not read: only the first one is", child.NodeName));
      else
        Warning(ScriptPath(), child.Line,
                Format("<%s> is not read: <%s> holds <setup> (with <license>) and <product>", child.NodeName,
                       root.NodeName));
    }
    // Only the document's first top-level node is treated as the root; any further top-level node
    // is reported.
    for (int i = 1; i < document_.Count(); ++i)
      Warning(ScriptPath(), document_.Nodes(i)->Line,
              Format("<%s> is not read: only the first top-level element is", document_.Nodes(i)->NodeName));
    if (setup) {
      TQELXMLNode* license = setup->FindNode("license");
      for (int i = 0; i < setup->Count(); ++i)
        if (setup->Nodes(i) != license)
          Warning(ScriptPath(), setup->Nodes(i)->Line,
                  SameTextAscii(setup->Nodes(i)->NodeName, "license")
                      ? std::string("this <license> is not read: only the first one is")
                      : Format("<%s> is not read: <setup> holds <license>", setup->Nodes(i)->NodeName));
      // Only the first <license> has its <File> children checked.
      if (license) CheckGroupChildren(*license);
    }
    // Without a <product>, no product section is checked, and the warning sits on the root's line.
    if (!product) {
      Warning(ScriptPath(), root.Line, "the script has no <product>: nothing is installed");
      return;
    }
    for (int i = 0; i < product->Count(); ++i) {
      const TQELXMLNode& section = *product->Nodes(i);
      // <Settings> passes here and is examined by CheckSettings; any other name gets a warning
      // listing the four sections.
      if (Named(section, "Components") || Named(section, "Actions") || Named(section, "Shortcuts")) {
        CheckGroupChildren(section);
      } else if (!Named(section, "Settings")) {
        Warning(ScriptPath(), section.Line,
                Format("<%s> is not read: the sections of <product> are <Components>, <Actions>, <Settings> "
                       "and <Shortcuts>",
                       section.NodeName));
      }
    }
  }

  // A <File> may carry only name and lang-family and no child elements; a child that is not a
  // <File> is reported with its group's name.
  void CheckGroupChildren(const TQELXMLNode& group) {
    for (int i = 0; i < group.Count(); ++i) {
      const TQELXMLNode& child = *group.Nodes(i);
      if (Named(child, "File")) {
        CheckAttributes(child, {"name", "lang-family"});
        for (int j = 0; j < child.Count(); ++j)
          Warning(ScriptPath(), child.Nodes(j)->Line,
                  Format("<%s> is not read: a <File> holds only text", child.Nodes(j)->NodeName));
        continue;
      }
      Warning(ScriptPath(), child.Line,
              Format("<%s> is not read: <%s> holds <File> elements", child.NodeName, group.NodeName));
    }
  }

  // Attributes the installer does not read: most likely misspelt.
  void CheckAttributes(const TQELXMLNode& node, std::initializer_list<const char*> known) {
    // Each unknown attribute gets a warning of its own that lists the known ones joined by "and":
    // {"name", "value"} gives "name" and "value".
    for (int i = 0; i < node.Attributes().Count(); ++i) {
      const std::string& name = node.Attributes()[i].Name;
      bool read = false;
      for (const char* k : known) read = read || SameTextAscii(name, k);
      if (read) continue;
      std::string list;
      for (const char* k : known) list += std::string(list.empty() ? "" : " and ") + "\"" + k + "\"";
      Warning(ScriptPath(), node.Line,
              Format("the attribute \"%s\" of <%s> is not read (its attributes are %s)", name, node.NodeName, list));
    }
  }

  void CheckSettings() {
    if (document_.Count() == 0) return;
    TQELXMLNode* product = document_.Nodes(0)->FindNode("product");
    if (!product) return;
    // Walks every <Settings> under the first <product>, not only the first one. Unknown or
    // nameless settings are reported and skipped; of the known ones, only ProductVersionId is
    // checked, and it must parse as an integer.
    for (int i = 0; i < product->Count(); ++i) {
      const TQELXMLNode& section = *product->Nodes(i);
      if (!Named(section, "Settings")) continue;
      for (int j = 0; j < section.Count(); ++j) {
        const TQELXMLNode& setting = *section.Nodes(j);
        CheckAttributes(setting, {"name", "value"});
        const std::string name = setting.Attributes().GetValue("name");
        const std::string value = setting.Attributes().GetValue("value");
        bool known = false;
        for (const char* s : kSettings) known = known || SameText(name, s);
        if (!known) {
          Warning(ScriptPath(), setting.Line,
                  name.empty() ? std::string("the setting has no \"name\": it is not read")
                               : Format("the setting \"%s\" is not read: the settings are ProductName, "
                                        "ProductVersion, ProductVersionId, ProductVersionNo, Publisher, BuildDate "
                                        "and HomePage",
                                        name));
          continue;
        }
        int number;
        if (SameText(name, "ProductVersionId") && !TryStrToInt(value, number))
          Warning(ScriptPath(), setting.Line,
                  Format("ProductVersionId \"%s\" is not a whole number: it counts as 0", value));
      }
    }
  }

  // Every <File> that names an entry: the components (extracted) and the
  // licences (shown).
  void CheckEntries() {
    // Components are matched by GetSource and licences by Name, and either must resolve in the
    // product or setup folder ignoring case. The language family goes into the message, so files
    // that differ only by family can be told apart.
    const TSetupScriptGroup& components = script_.Components;
    for (int i = 0; i < components.Count(); ++i) {
      const TSetupScriptFile& f = components.Items(i);
      const std::string entry = f.GetSource();
      std::string when = f.LangFamily.empty() ? std::string() : Format(" (language family %s)", f.LangFamily);
      if (entry.empty()) {
        Error(ScriptPath(), f.Line, Format("<File name=\"%s\">%s names no entry to install", f.Name, when));
      } else if (!Resolves(entry)) {
        Error(ScriptPath(), f.Line,
              Format("<File name=\"%s\">%s installs the entry \"%s\", which neither the product folder nor the "
                     "setup folder holds",
                     f.Name, when, entry));
      }
    }
    const TSetupScriptGroup& licences = script_.License;
    for (int i = 0; i < licences.Count(); ++i) {
      const TSetupScriptFile& f = licences.Items(i);
      if (!Resolves(f.Name))
        Error(ScriptPath(), f.Line,
              Format("the licence \"%s\" is in neither the setup folder nor the product folder", f.Name));
    }
  }

  // Normalised path template: "/" between names, no doubled "/".
  static std::string Template(std::string text) {
    // Backslashes become slashes and runs of slashes collapse: "$DEST\bin//app" gives
    // "$DEST/bin/app". Case is kept, so the match in CheckTargets is case-sensitive.
    std::replace(text.begin(), text.end(), '\\', '/');
    std::string out;
    for (char c : text)
      if (!(c == '/' && !out.empty() && out.back() == '/')) out += c;
    return out;
  }

  // Programs to open and shortcut targets inside the destination that no
  // component installs.
  void CheckTargets() {
    std::set<std::string> installed;
    // installed holds the normalised destination names of all components.
    for (int i = 0; i < script_.Components.Count(); ++i) installed.insert(Template(script_.Components.Items(i).Name));
    auto check = [&](const std::string& target, int line, const char* what) {
      const std::string t = Template(target);
      // Only targets under $DEST are checked; $DEST itself, with or without a trailing slash,
      // names the folder and always passes. "$DEST/app.exe" warns unless some component's name
      // normalises to exactly that.
      if (t.rfind("$DEST", 0) == 0 && t != "$DEST" && t != "$DEST/" && !installed.count(t))
        Warning(ScriptPath(), line, Format("%s \"%s\" is not installed by any <File> of <Components>", what, target));
    };
    for (int i = 0; i < script_.Actions.Count(); ++i)
      check(script_.Actions.Items(i).Name, script_.Actions.Items(i).Line, "the program to open");
    for (int i = 0; i < script_.Shortcuts.Count(); ++i)
      check(script_.Shortcuts.Items(i).GetSource(), script_.Shortcuts.Items(i).Line, "the shortcut's target");
    for (int i = 0; i < script_.Components.Count(); ++i) {
      const TSetupScriptFile& f = script_.Components.Items(i);
      // Any component name that does not start with "$" warns; an empty name is not reported here.
      if (!f.Name.empty() && f.Name[0] != '$')
        Warning(ScriptPath(), f.Line,
                Format("<File name=\"%s\"> starts with no folder variable ($DEST, $PROGRAMS, ...): the file would "
                       "be written relative to the folder the installer is started in",
                       f.Name));
    }
  }

  // --- Languages ---------------------------------------------------------------

  void ReadLanguages() {
    for (const auto& name : in_.SetupNames) {
      // Only .lng files at the top of the setup folder count, not ones with "/" in the name. An
      // unreadable one is reported by ReadSetup and left out of languages_.
      if (!EndsText(".lng", name) || name.find('/') != std::string::npos) continue;
      TLanguage lang;
      lang.Name = name;
      lang.Shown = SetupPath(name);
      lang.English = SameText(name, "English.lng");
      bool ok;
      lang.Text = ReadSetup(name, ok);
      if (!ok) continue;
      // Read as the installer reads it (the byte-order mark chooses the encoding).
      lang.Ini = std::make_unique<TQELIniFile>();
      std::istringstream text(lang.Text);
      lang.Ini->LoadFromStream(text);
      languages_.push_back(std::move(lang));
    }
    for (const auto& l : languages_) {
      // families_ collects each language's [File] Family, "EN" when it is missing, once per
      // case-insensitive spelling and in folder order.
      const std::string family = l.Ini->ReadString("File", "Family", "EN");
      bool seen = false;
      for (const auto& f : families_) seen = seen || SameText(f, family);
      if (!seen) families_.push_back(family);
    }
  }

  // The line of each section header, by folded name (the first one).
  static std::map<std::string, int> SectionLines(const std::string& bytes) {
    // Works on the raw bytes to find the line numbers of section headers. A UTF-16 LE file (FF FE
    // mark) is converted to UTF-8 first, with an odd last byte dropped, and a UTF-8 mark is
    // stripped from the first line. Spaces and tabs before "[" are skipped, and a header with no
    // "]" is ignored. emplace keeps the first line of each folded name.
    std::string text = bytes;
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE) {
      std::u16string wide;
      for (size_t i = 2; i + 1 < text.size(); i += 2)
        wide.push_back(char16_t(static_cast<unsigned char>(text[i]) | static_cast<unsigned char>(text[i + 1]) << 8));
      text = Utf16ToUtf8(wide);
    }
    std::map<std::string, int> lines;
    int line = 1;
    // pos may equal the size, so a last line without a line end is still read; the break below
    // ends the loop.
    for (size_t pos = 0; pos <= text.size(); ++line) {
      size_t eol = text.find_first_of("\r\n", pos);
      if (eol == std::string::npos) eol = text.size();
      std::string_view row(text.data() + pos, eol - pos);
      if (line == 1 && row.substr(0, 3) == "\xEF\xBB\xBF") row.remove_prefix(3);
      while (!row.empty() && (row.front() == ' ' || row.front() == '\t')) row.remove_prefix(1);
      if (!row.empty() && row.front() == '[') {
        const size_t close = row.find(']');
        if (close != std::string_view::npos) lines.emplace(FoldCase(row.substr(1, close - 1)), line);
      }
      if (eol == text.size()) break;
      // CR LF, LF and a CR alone each end a line.
      pos = eol + (text[eol] == '\r' && eol + 1 < text.size() && text[eol + 1] == '\n' ? 2 : 1);
    }
    return lines;
  }

  static int CountFormats(const std::string& text) {
    int n = 0;
    // Counts occurrences without overlap: "%s and %s" gives 2.
    for (size_t i = text.find("%s"); i != std::string::npos; i = text.find("%s", i + 2)) ++n;
    return n;
  }

  // The add-on is offered only in wizard runs, and only when the language file named by
  // kAddonsLanguage is in the setup folder.
  bool OffersAddons() const { return in_.Window && InSetup(kAddonsLanguage); }

  void CheckLanguageTexts() {
    // The captions of the finish page's check boxes: the text of each <File>
    // of <Actions> is a key of [PageFinish].
    std::vector<std::pair<std::string, int>> actionKeys;
    // The action captions are collected only for wizard runs; otherwise the loop condition stops
    // it at once.
    for (int i = 0; in_.Window && i < script_.Actions.Count(); ++i) {
      const TSetupScriptFile& f = script_.Actions.Items(i);
      if (!f.GetSource().empty()) actionKeys.emplace_back(f.GetSource(), f.Line);
    }
    for (const TLanguage& lang : languages_) {
      const auto lines = SectionLines(lang.Text);
      auto lineOf = [&](const char* section) {
        auto it = lines.find(FoldCase(section));
        return it == lines.end() ? 0 : it->second;
      };
      if (lang.Ini->ReadString("File", "Name", "").empty())
        Error(lang.Shown, lineOf("File"),
              "[File] has no \"Name\": the language dialog would list this language without a name");

      // A text missing from English is missing; from a translation, it shows
      // in English.
      auto missing = [&](const std::string& section, const std::string& list, int count) {
        const int line = lineOf(section.c_str());
        const bool whole = line == 0;
        const std::string what =
            whole ? Format("there is no section [%s] (with %s)", section, list)
                  : Format("[%s] has no %s %s", section, count == 1 ? "key" : "keys", list);
        if (lang.English) Error(lang.Shown, line, what);
        else Warning(lang.Shown, line, what + ": " + (count == 1 ? "it shows" : "they show") + " in English");
      };
      for (const TSection& section : LanguageSections()) {
        // Sections the run would not show are skipped, and all missing keys of a section go into
        // one message. Missing bInstall and bFinish give: [Common] has no keys "bInstall",
        // "bFinish".
        if (section.When == TSection::Window && !in_.Window) continue;
        if (section.When == TSection::Addons && !OffersAddons()) continue;
        std::string list;
        int count = 0;
        for (const TKey& key : section.Keys) {
          std::string value;
          if (!lang.Ini->TryReadString(section.Name, key.Name, value)) {
            list += std::string(count ? ", " : "") + "\"" + key.Name + "\"";
            ++count;
            continue;
          }
          // A present key with the wrong count of "%s" gets a warning at its section's header
          // line, English included; keys with Formats 0 are not counted.
          if (key.Formats && CountFormats(value) != key.Formats)
            Warning(lang.Shown, lineOf(section.Name),
                    Format("[%s] %s holds \"%%s\" %d times: the program puts %d %s into it there",
                           std::string(section.Name), std::string(key.Name), std::int64_t(CountFormats(value)),
                           std::int64_t(key.Formats), std::string(key.Formats == 1 ? "value" : "values")));
        }
        if (count) missing(section.Name, list, count);
      }
      for (const auto& [key, line] : actionKeys) {
        // Each caption key from <Actions> must exist in [PageFinish]; its absence is an error in
        // English and a warning in the other languages.
        if (lang.Ini->ExistsKey("PageFinish", key)) continue;
        const std::string what =
            Format("[PageFinish] has no key \"%s\", the caption of the <File> of <Actions> at %s:%d", key,
                   ScriptPath(), std::int64_t(line));
        if (lang.English) Error(lang.Shown, lineOf("PageFinish"), what);
        else Warning(lang.Shown, lineOf("PageFinish"), what + ": it shows in English");
      }
    }
  }

  // Components for a language family that no language file has are never
  // installed; a language without a licence text shows an empty licence page.
  void CheckFamilies() {
    // The empty-licence warning needs no language file; the per-family checks below return when
    // none was read.
    if (in_.Window && script_.License.Count() == 0)
      Warning(ScriptPath(), 0,
              "there is no <license> text: the wizard's licence page stays empty, and the user must still accept it");
    if (languages_.empty()) return;
    // A family passes if some licence is for it or an "EN" licence exists; with an "EN" licence,
    // no family warns.
    for (const auto& family : families_)
      if (in_.Window && script_.License.Count() && !script_.License.FindForLanguage(family) &&
          !script_.License.FindForLanguage("EN"))
        Warning(ScriptPath(), 0,
                Format("no licence text is for the language family \"%s\" (nor for \"EN\"): the licence page "
                       "stays empty in that language",
                       family));
    std::string all;
    for (const auto& f : families_) all += (all.empty() ? "" : ", ") + f;
    for (int i = 0; i < script_.Components.Count(); ++i) {
      const TSetupScriptFile& f = script_.Components.Items(i);
      if (f.LangFamily.empty()) continue;
      bool used = false;
      // A component with a family passes if MatchesLanguage accepts any language's family;
      // otherwise the message lists all families found.
      for (const auto& family : families_) used = used || f.MatchesLanguage(family);
      if (!used)
        Warning(ScriptPath(), f.Line,
                Format("<File name=\"%s\"> is installed only for the language family \"%s\", which no language "
                       "file has (their families: %s)",
                       f.Name, f.LangFamily, all));
    }
  }

  // The add-on that interactive runs in Russian offer.
  void CheckAddons() {
    if (!OffersAddons()) return;
    const std::string why = Format("the wizard offers the add-on of \"addons.ini\" when the language is \"%s\"",
                                   std::string(kAddonsLanguage));
    if (!InSetup("addons.ini")) {
      Error(in_.SetupFolder, 0, Format("the setup folder holds no \"addons.ini\": %s", why));
      return;
    }
    bool ok;
    const std::string text = ReadSetup("addons.ini", ok);
    if (!ok) return;
    TQELStringList list;
    std::istringstream in(text);
    list.LoadFromStream(in);
    for (const char* key : {"P4", "I0"}) {
      const std::string entry = list.GetValue(key);
      if (entry.empty())
        Error(SetupPath(SetupSpelling("addons.ini")), 0, Format("\"%s\" names no entry (%s)", key, why));
      else if (!Resolves(entry))
        Error(SetupPath(SetupSpelling("addons.ini")), 0,
              Format("\"%s\" names \"%s\", which neither folder holds (%s)", key, entry, why));
    }
  }

  // --- Product files -------------------------------------------------------------

  void CheckUnnamedProductFiles() {
    std::set<std::string> named;
    // Folded names of everything the script installs or shows; a product file outside this set
    // warns, compared without case.
    for (int i = 0; i < script_.Components.Count(); ++i) named.insert(FoldCase(script_.Components.Items(i).GetSource()));
    for (int i = 0; i < script_.License.Count(); ++i) named.insert(FoldCase(script_.License.Items(i).Name));
    for (const auto& name : in_.ProductNames)
      if (!named.count(FoldCase(name)))
        Warning(ProductPath(name), 0, "no <File> of Install.xml names this file: it is packed but never installed");
  }

  const TPackCheckInput& in_;
  std::set<std::string> setup_, product_;  // folded names
  std::vector<TPackDiagnostic> found_;
  std::string scriptText_;
  TSetupScript script_;
  TQELXMLDocument document_;
  std::vector<TLanguage> languages_;
  std::vector<std::string> families_;
};

}  // namespace

std::string TPackDiagnostic::Text() const {
  std::string where = File;
  if (Line > 0) where += Format(":%d", std::int64_t(Line));
  return where + (Kind == TKind::Error ? ": error: " : ": warning: ") + Message;
}

std::vector<TPackDiagnostic> CheckPackaging(const TPackCheckInput& input) { return TChecker(input).Run(); }

const std::vector<std::string>& WindowModuleResources() {
  // The file names the window module folder must hold; built once on first use.
  static const std::vector<std::string> names = {"SETUPUI", "TWIZARDFORM", "QELDEFAULTSKIN", "QELDEFAULTSKIN_DARK"};
  return names;
}

std::vector<TPackDiagnostic> CheckWindowModule(const std::string& uiFolder, const std::string& shown) {
  std::vector<TPackDiagnostic> found;
  for (const std::string& name : WindowModuleResources()) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(uiFolder) / name, ec))
      found.push_back({TPackDiagnostic::TKind::Error, shown, 0,
                       Format("the window module folder holds no \"%s\": the installer could not show its windows",
                              name)});
  }
  return found;
}
