/*
 * Reads the setup script into groups of file entries and a list of "name=value" settings.
 * LoadChecked is the checked path: unless the text starts with a binary marker, it first reads the
 * whole text through a streaming reader so that a malformation raises. It then builds the document
 * with LoadFromStream and requires a ProductName setting. LoadFromStream hands each section under
 * the root's "product" element to its group, whose LoadFromNode adds one file per "File" child.
 * GetSetting then searches the settings from the last line back.
 */
#include "Setup.Core.Script.h"

#include <sstream>

#include "QEL.FileFormats.XML.Reader.h"
#include "QEL.FileFormats.XML.h"
#include "QEL.Text.h"

namespace {

// Names compared as the user would: without regard to case, equal lengths.
bool SameName(const std::string& a, const char* b) { return Utf16Length(a) == Utf16Length(b) && SameText(a, b); }

}  // namespace

bool TSetupScriptFile::MatchesLanguage(const std::string& family) const {
  // An entry without a language family serves every family; otherwise the lengths must agree
  // before the comparison that ignores case.
  return LangFamily.empty() || (Utf16Length(LangFamily) == Utf16Length(family) && SameText(LangFamily, family));
}

std::string TSetupScriptFile::GetSource() const {
  if (!Source.empty()) return Source;
  // Example: Name "C:\pkg\readme.txt" with no Source gives "readme.txt"; a Name with none of the
  // three delimiters is returned whole.
  size_t cut = Name.find_last_of(":\\/");
  return cut == std::string::npos ? Name : Name.substr(cut + 1);
}

TSetupScriptFile& TSetupScriptGroup::Add() {
  items_.push_back(std::make_unique<TSetupScriptFile>());
  return *items_.back();
}

const TSetupScriptFile* TSetupScriptGroup::FindForLanguage(const std::string& family) const {
  for (const auto& item : items_)
    if (item->MatchesLanguage(family)) return item.get();
  return nullptr;
}

void TSetupScriptGroup::LoadFromNode(const TQELXMLNode& node) {
  for (int i = 0; i < node.Count(); ++i) LoadItem(*node.Nodes(i));
  // A group element that has only text and no children becomes one file named by that text, with
  // Source left empty.
  if (node.Count() == 0 && !node.NodeValue.empty()) {
    TSetupScriptFile& file = Add();
    file.Name = node.NodeValue;
    file.Line = node.Line;
  }
}

void TSetupScriptGroup::LoadItem(const TQELXMLNode& node) {
  // Children with any other name are skipped.
  if (!SameName(node.NodeName, "File")) return;
  TSetupScriptFile& file = Add();
  file.Source = node.NodeValue;
  file.Name = node.Attributes().GetValue("name");
  file.LangFamily = node.Attributes().GetValue("lang-family");
  file.Line = node.Line;
}

TSetupScript::TSetupScript() { Settings.IgnoreCase = true; }

void TSetupScript::LoadFromStream(std::istream& stream) {
  TQELXMLDocument document;
  document.LoadFromStream(stream);
  if (document.Count() == 0) return;
  TQELXMLNode* root = document.Nodes(0);
  if (TQELXMLNode* setup = root->FindNode("setup"))
    if (TQELXMLNode* license = setup->FindNode("license")) License.LoadFromNode(*license);
  TQELXMLNode* product = root->FindNode("product");
  if (!product) return;
  for (int i = 0; i < product->Count(); ++i) {
    const TQELXMLNode& section = *product->Nodes(i);
    if (SameName(section.NodeName, "Components")) Components.LoadFromNode(section);
    else if (SameName(section.NodeName, "Actions")) Actions.LoadFromNode(section);
    else if (SameName(section.NodeName, "Shortcuts")) Shortcuts.LoadFromNode(section);
    else if (SameName(section.NodeName, "Settings")) {
      for (int j = 0; j < section.Count(); ++j) {
        const TQELXMLNode& setting = *section.Nodes(j);
        Settings.Add(setting.Attributes().GetValue("name") + "=" + setting.Attributes().GetValue("value"));
      }
    }
  }
}

void TSetupScript::LoadChecked(const std::string& text) {
  const std::string what = "The setup script \"Install.xml\" ";
  // The binary forms check themselves as they are read.
  if (text.compare(0, 4, "SXML") != 0 && text.compare(0, 4, "BXML") != 0) {
    try {
      std::istringstream in(text);
      // The settings the document loader reads with.
      TQELXMLReaderSettings settings;
      settings.CheckCharacters = false;
      settings.IgnoreComments = true;
      settings.IgnoreWhitespace = true;
      settings.Namespaces = false;
      TQELXMLTextReader reader(&in, settings);
      bool element = false;
      while (reader.Read()) element = element || reader.NodeType() == TQELXMLNodeType::Element;
      if (!element) throw Exception("it holds no element.");
    } catch (const EQELXMLException& e) {
      // The XML error's line number is carried into the setup error.
      throw ESetupScriptError(what + "cannot be read: " + e.Message(), e.LineNumber());
    } catch (const Exception& e) {
      throw ESetupScriptError(what + "cannot be read: " + e.Message());
    }
  }
  // The text is parsed a second time, from a fresh stream, this time into the document.
  std::istringstream in(text);
  try {
    LoadFromStream(in);
  } catch (const Exception& e) {
    throw ESetupScriptError(what + "cannot be read: " + e.Message());
  }
  if (GetSetting("ProductName").empty())
    throw ESetupScriptError(what + "names no product (setting \"ProductName\").");
}

std::string TSetupScript::GetSetting(const std::string& name) const {
  const std::string prefix = name + "=";
  const size_t prefixLength = Utf16Length(prefix);
  // Scanning from the last line back makes a later duplicate win: with "A=1" and "a=2" in the
  // list, GetSetting("A") returns "2".
  for (int i = Settings.Count(); i-- > 0;) {
    const std::string line = Settings.Strings(i);
    if (!StartsText(prefix, line)) continue;
    // The matched prefix spans as many code points as the name and "=".
    size_t pos = 0, units = 0;
    while (units < prefixLength && pos < line.size()) units += NextCodePoint(line, pos) >= 0x10000 ? 2 : 1;
    return line.substr(pos);
  }
  return std::string();
}
