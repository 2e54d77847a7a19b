/*
 * Checks that TSetupScript, loaded from XML, gathers File elements of the Components, License,
 * Actions and Shortcuts sections into groups in document order, and keeps Item elements as
 * "name=value" settings. Section, element and attribute names match without regard to case, and
 * the root element's name does not matter. The helpers Load and Names feed every test, and the
 * last test checks that a damaged text keeps what was read before the break.
 */
#include "Setup.Core.Script.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Nothing is caught here, so the damaged-input cases also check that LoadFromStream returns
// normally on bad text.
std::unique_ptr<TSetupScript> Load(const std::string& xml) {
  auto script = std::make_unique<TSetupScript>();
  std::istringstream in(xml);
  script->LoadFromStream(in);
  return script;
}

// Keeps group order, so the comparisons below check order as well as membership.
std::vector<std::string> Names(const TSetupScriptGroup& g) {
  std::vector<std::string> out;
  for (int i = 0; i < g.Count(); ++i) out.push_back(g.Items(i).Name);
  return out;
}

// The Folder element is not a File and is left out, and the lower-case second "components" section
// appends to the first.
const char kScript[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<anything>
  <SETUP><License><File name="License.en.rtf" lang-family="EN"/><File name="Any.rtf"/></License></SETUP>
  <product>
    <Components>
      <File name="$DEST/ORVO.exe"/>
      <Folder name="ignored"/>
      <File name="$DEST/Langs/Russian.lng" LANG-FAMILY="RU">Langs/Russian.lng</File>
    </Components>
    <settings>
      <Item name="ProductName" value="A"/>
      <Item name="Product" value="short"/>
      <Item name="productname" value="B"/>
      <Item value="nameless"/>
    </settings>
    <components><file name="$DEST/Second.txt"/></components>
    <Actions><File name="$DEST/ORVO.exe">RunORVO</File></Actions>
    <Shortcuts><File name="$STARTMENU/ORVO.desktop">$DEST/ORVO.exe</File></Shortcuts>
  </product>
</anything>)";

TEST(SetupScript, GroupsAndSettings) {
  auto sPtr = Load(kScript);
  auto& s = *sPtr;
  EXPECT_EQ(Names(s.Components), (std::vector<std::string>{"$DEST/ORVO.exe", "$DEST/Langs/Russian.lng", "$DEST/Second.txt"}));
  // Index 1 is the language file because the Folder element was skipped, and the upper-case
  // LANG-FAMILY attribute is still read.
  EXPECT_EQ(s.Components.Items(1).LangFamily, "RU");
  // The element's text is the source when present; otherwise, as the next line shows, it is the
  // last part of Name.
  EXPECT_EQ(s.Components.Items(1).GetSource(), "Langs/Russian.lng");
  EXPECT_EQ(s.Components.Items(0).GetSource(), "ORVO.exe");
  EXPECT_EQ(Names(s.License), (std::vector<std::string>{"License.en.rtf", "Any.rtf"}));
  EXPECT_EQ(s.Actions.Items(0).Source, "RunORVO");
  EXPECT_EQ(s.Shortcuts.Items(0).GetSource(), "$DEST/ORVO.exe");

  EXPECT_EQ(s.GetSetting("ProductName"), "B");  // the later occurrence wins
  EXPECT_EQ(s.GetSetting("PRODUCTNAME"), "B");
  EXPECT_EQ(s.GetSetting("Product"), "short");  // "=" must follow the name directly
  // A prefix of a stored name does not match it.
  EXPECT_EQ(s.GetSetting("ProductNam"), "");
  EXPECT_EQ(s.GetSetting("Missing"), "");
  // A nameless Item is still stored, with an empty name before "=".
  EXPECT_EQ(s.Settings.Strings(3), "=nameless");
}

TEST(SetupScript, LanguageMatching) {
  auto sPtr = Load(kScript);
  auto& s = *sPtr;
  ASSERT_NE(s.License.FindForLanguage("DE"), nullptr);
  // DE has no file of its own, so the file without a language family is chosen.
  EXPECT_EQ(s.License.FindForLanguage("DE")->Name, "Any.rtf");
  EXPECT_EQ(s.License.FindForLanguage("en")->Name, "License.en.rtf");

  // A license section with text but no File element gives one item named by that text, which
  // matches any language.
  auto barePtr = Load("<r><setup><license>Plain.rtf</license></setup></r>");
  auto& bare = *barePtr;
  ASSERT_EQ(bare.License.Count(), 1);
  EXPECT_EQ(bare.License.Items(0).Name, "Plain.rtf");
  EXPECT_TRUE(bare.License.Items(0).MatchesLanguage("RU"));
  EXPECT_EQ(bare.Components.Count(), 0);

  TSetupScriptFile f;
  // With mixed separators, the source is the part after the last one.
  f.Name = "C:\\x:y\\z/name.txt";
  EXPECT_EQ(f.GetSource(), "name.txt");
}

TEST(SetupScript, DamagedScriptsKeepWhatWasRead) {
  const std::string full = kScript;
  // Cut inside the second Components section: the first one is complete.
  auto cutPtr = Load(full.substr(0, full.find("<components>") + 20));
  auto& cut = *cutPtr;
  EXPECT_EQ(Names(cut.Components), (std::vector<std::string>{"$DEST/ORVO.exe", "$DEST/Langs/Russian.lng"}));
  // Settings read before the break stay, while the Actions section after it is never reached.
  EXPECT_EQ(cut.GetSetting("ProductName"), "B");
  EXPECT_EQ(cut.Actions.Count(), 0);

  // Empty text, non-XML, an unclosed product and a document without a product all leave the groups
  // and the settings empty.
  for (const char* text : {"", "not xml", "<a><product>", "<a/>"}) {
    auto sPtr = Load(text);
  auto& s = *sPtr;
    EXPECT_EQ(s.Components.Count(), 0) << text;
    EXPECT_EQ(s.Settings.Count(), 0) << text;
  }
}

}  // namespace
