/*
 * Checks TSetupSummaryBuilder's layout and BuildSetupSummary's way of asking a run's actions for
 * their part. A heading is written only once an item follows it, gets a colon unless it ends with
 * one, and a blank line separates it from text already written. Items are " * " lines, and every
 * line ends in CRLF. The second test shows that options are read each time the summary is built.
 */
#include "Setup.Core.Summary.h"

#include <gtest/gtest.h>

#include "FakeSetup.h"
#include "MainThreadQueue.h"

namespace {

TEST(SummaryBuilder, Layout) {
  // Each step: 'H' heading, 'I' item, then the text.
  struct Case {
    const char* name;
    std::vector<std::pair<char, std::string>> steps;
    std::string text;
  };
  // An unwritten heading is replaced by the next one, so the heading text alone never reaches the
  // output.
  const Case cases[] = {
      {"nothing", {}, ""},
      {"heading without items leaves no trace", {{'H', "Folder"}}, ""},
      {"colon added once", {{'H', "Folder"}, {'I', "/opt/ORVO/"}}, "Folder:\r\n * /opt/ORVO/\r\n"},
      {"colon not doubled", {{'H', "Kind:"}, {'I', "Normal"}}, "Kind:\r\n * Normal\r\n"},
      {"item without heading", {{'I', "a"}, {'I', "b"}}, " * a\r\n * b\r\n"},
      {"two headings",
       {{'H', "A"}, {'I', "1"}, {'I', "2"}, {'H', "B"}, {'I', "3"}},
       "A:\r\n * 1\r\n * 2\r\n\r\nB:\r\n * 3\r\n"},
      {"unwritten heading replaced", {{'H', "A"}, {'H', "B"}, {'I', "1"}}, "B:\r\n * 1\r\n"},
      {"same heading twice", {{'H', "T"}, {'I', "1"}, {'H', "T"}, {'I', "2"}}, "T:\r\n * 1\r\n\r\nT:\r\n * 2\r\n"},
      {"empty heading still heads", {{'H', ""}, {'I', "1"}}, ":\r\n * 1\r\n"},
      {"item before first heading", {{'I', "0"}, {'H', "A"}, {'I', "1"}}, " * 0\r\n\r\nA:\r\n * 1\r\n"},
  };
  for (const Case& c : cases) {
    TSetupSummaryBuilder b;
    // 'H' steps go to AddHeading, every other step to AddItem.
    for (const auto& [kind, text] : c.steps) kind == 'H' ? b.AddHeading(text) : b.AddItem(text);
    EXPECT_EQ(b.ToString(), c.text) << c.name;
  }
}

// Describes itself the way the product's actions do: a heading and the
// items whose options are on.
class OptionAction : public TSetupAction {
public:
  void Execute() override {}
  // The two-argument forms take a section and a key; the fake resources render them as
  // "section.key".
  void AddSummary(TSetupSummaryBuilder& builder) override {
    builder.AddHeading("PageIntegration", "LB2");
    // The default is true, so both items appear until the options are written false.
    if (Options().ReadBool("Integration", "IntegrateToWindows", true)) builder.AddItem("PageIntegration", "CB4");
    if (Options().ReadBool("Integration", "AssociateWithFiles", true)) builder.AddItem("PageIntegration", "CB3");
  }
};
// Without an AddSummary of its own, this action adds nothing to the summary.
class SilentAction : public TSetupAction {
public:
  void Execute() override {}
};

TEST(SummaryBuilder, AsksEveryActionOfTheRunInOrder) {
  platform::MakeCurrentThreadMain();
  UseFakeProduct();
  FakeProduct().actions = {ActionClassOf<SilentAction>(), ActionClassOf<OptionAction>(), ActionClassOf<SilentAction>()};
  // BuildSetupSummary takes no argument and works from the run constructed here.
  TSetup setup("/AUTO=/home/u/X", MakeFakeResources());
  EXPECT_EQ(BuildSetupSummary(), "PageIntegration.LB2:\r\n * PageIntegration.CB4\r\n * PageIntegration.CB3\r\n");
  // Changed choices show up when the summary is built again.
  setup.Options().WriteBool("Integration", "IntegrateToWindows", false);
  setup.Options().WriteBool("Integration", "AssociateWithFiles", false);
  // With both options off no item follows, so the heading leaves no trace.
  EXPECT_EQ(BuildSetupSummary(), "");
}

}  // namespace
