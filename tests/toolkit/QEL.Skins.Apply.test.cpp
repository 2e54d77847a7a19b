// Skins on the application: the shipped skins, the palette and font they
// give, the fall-back to the built-in skin, and re-application on a change
// of mode before the forms hear of it.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "QEL.Skins.Apply.h"
#include "QEL.Theme.h"
#include "QEL.UI.Forms.h"
#include "QEL.UI.Resources.h"
#include "ToolkitTest.h"

namespace {

// Reads "<dir>/resources/skins/<name>.skin", where dir is ORVO_SOURCE_DIR or else the current
// directory. The file is read in binary so its bytes reach the parser unchanged. A missing file
// throws, which fails the calling test.
std::string ShippedSkin(const std::string& name) {
  const char* dir = std::getenv("ORVO_SOURCE_DIR");
  std::ifstream in(std::string(dir ? dir : ".") + "/resources/skins/" + name + ".skin", std::ios::binary);
  if (!in) throw std::runtime_error("no skin " + name);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A failed Load records a nonfatal failure with the parser's message but still returns the skin,
// so the test goes on and reports further mismatches.
TQELSkin Loaded(std::string_view text) {
  TQELSkin skin;
  std::string error;
  EXPECT_TRUE(skin.Load(text, error)) << error;
  return skin;
}

// WCAG's contrast ratio of two opaque colours.
double Contrast(const TQELSkinColor& a, const TQELSkinColor& b) {
  // Each channel is linearised from sRGB before weighting. The weights sum to 1, so white gives
  // luminance 1.0 and black gives 0.0.
  auto luminance = [](const TQELSkinColor& c) {
    auto channel = [](int v) {
      const double s = v / 255.0;
      return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.R) + 0.7152 * channel(c.G) + 0.0722 * channel(c.B);
  };
  const double la = luminance(a), lb = luminance(b);
  // Putting the lighter colour on top keeps the ratio at 1 or more. The 0.05 keeps black from
  // dividing by zero: white on black gives 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(ShippedSkins, LoadWithTheSameItemsAndReadableText) {
  const TQELSkin light = Loaded(ShippedSkin("QELDEFAULTSKIN"));
  const TQELSkin dark = Loaded(ShippedSkin("QELDEFAULTSKIN_DARK"));
  // Both skins must list the same identifiers in the same order, so neither look can lack an item
  // the other sets.
  EXPECT_EQ(light.Identifiers(), dark.Identifiers());
  // Text over what it is drawn on, in both looks.
  const std::pair<const char*, const char*> pairs[] = {
      {"Labels.Colors.Text", "Labels.Colors.Background"},      {"Labels.Colors.TextHyperlink", "Labels.Colors.Background"},
      {"Buttons.Colors.Text", "Buttons.Colors.Face"},          {"Buttons.Colors.Text", "Buttons.Colors.FaceHover"},
      {"Buttons.Colors.Text", "Buttons.Colors.FacePressed"},   {"CheckBoxes.Colors.Text", "Common.Colors.Background"},
      {"Edits.Colors.Text", "Edits.Colors.Background"},        {"Edits.Colors.SelectionText", "Edits.Colors.Selection"},
      {"Memo.Colors.Text", "Memo.Colors.Background"},          {"Common.Colors.Text", "Common.Colors.Background2"}};
  for (const TQELSkin* skin : {&light, &dark})
    for (const auto& [text, back] : pairs) {
      // ASSERT so that a missing item stops the test, instead of comparing two default colours.
      ASSERT_TRUE(skin->Has(text) && skin->Has(back)) << text << " " << back;
      // 4.5 is the WCAG AA minimum contrast for normal-size text.
      EXPECT_GE(Contrast(skin->Color(text, {}), skin->Color(back, {})), 4.5) << text << " on " << back;
    }
  // Disabled text stays legible without looking enabled.
  for (const TQELSkin* skin : {&light, &dark}) {
    // Disabled text must reach at least 2.5 against the background, yet stay below 9 so it does
    // not look as strong as enabled text.
    const double c = Contrast(skin->Color("Labels.Colors.TextDisabled", {}), skin->Color("Labels.Colors.Background", {}));
    EXPECT_GE(c, 2.5);
    EXPECT_LT(c, 4.5 * 2);
  }
}

TEST(BuiltinSkins, Load) {
  for (bool dark : {false, true}) {
    // The text for each look, light then dark, must parse without error.
    const TQELSkin skin = Loaded(qeBuiltinSkinText(dark));
    EXPECT_TRUE(skin.Has("Common.Colors.Background"));
  }
}

TEST(ApplySkin, SetsPaletteFontAndCurrentSkin) {
  ToolkitApp();
  // A sparse skin. The items it leaves out show what the palette takes from the common items
  // instead.
  const TQELSkin skin = Loaded(
      "Common.Font \"DejaVu Sans\" 11 bold\n"
      "Common.Colors.Background #102030\n"
      "Common.Colors.Text #f0f0f0\n"
      "Labels.Colors.Text #e0e0e1\n"
      "Labels.Colors.TextDisabled #808081\n"
      "Labels.Colors.TextHyperlink #40a0ff\n"
      "Buttons.Colors.Face #303030\n"
      "Edits.Colors.Background #000001\n"
      "Edits.Colors.Selection #aa5500\n"
      "CheckBoxes.Colors.Check #ff8800\n");
  qeApplySkin(skin);
  const QPalette p = QApplication::palette();
  // Active and Inactive groups get the same colours. The Disabled group is checked separately
  // below, with the disabled text colour.
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
    EXPECT_EQ(p.color(g, QPalette::Window), QColor("#102030"));
    EXPECT_EQ(p.color(g, QPalette::WindowText), QColor("#e0e0e1"));
    EXPECT_EQ(p.color(g, QPalette::Link), QColor("#40a0ff"));
    EXPECT_EQ(p.color(g, QPalette::Button), QColor("#303030"));
    EXPECT_EQ(p.color(g, QPalette::Base), QColor("#000001"));
    EXPECT_EQ(p.color(g, QPalette::Highlight), QColor("#aa5500"));
    // The skin sets no Edits.Colors.Text, so the Text role falls back to Common.Colors.Text.
    EXPECT_EQ(p.color(g, QPalette::Text), QColor("#f0f0f0"));  // the edit's text defaults to the common text
  }
  EXPECT_EQ(p.color(QPalette::Disabled, QPalette::WindowText), QColor("#808081"));
  // Class palettes reach a control when it is polished (before it shows).
  QLabel label;
  // ensurePolished applies the style and the class palettes without showing the widget.
  label.ensurePolished();
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor("#e0e0e1"));
  QCheckBox box;
  box.ensurePolished();
  // A check box's Text role carries CheckBoxes.Colors.Check.
  EXPECT_EQ(box.palette().color(QPalette::Text), QColor("#ff8800"));
  EXPECT_EQ(QApplication::font().family(), "DejaVu Sans");
  EXPECT_EQ(QApplication::font().pointSize(), 11);
  EXPECT_TRUE(QApplication::font().bold());
  // qeSkinColor reads the skin now applied, and gives the fallback for an identifier that skin
  // lacks.
  EXPECT_EQ(qeSkinColor("Labels.Colors.TextHyperlink", Qt::black), QColor("#40a0ff"));
  EXPECT_EQ(qeSkinColor("Nothing.Here", Qt::red), QColor(Qt::red));
  EXPECT_TRUE(qApp->styleSheet().contains("QPushButton"));
}

// A form that records the skin in force when it hears of a change of mode.
class TRecordingForm : public TQELForm {
public:
  std::vector<QColor> Seen;
  // Records the palette at the moment of notification, so a skin applied after the forms hear of
  // the change would show the old colour here.
  void ColorSchemeChanged(int) override { Seen.push_back(QApplication::palette().color(QPalette::Window)); }
};

class ModeSkin : public testing::Test {
protected:
  // Forcing light mode gives every test the same starting skin.
  void SetUp() override {
    ToolkitApp();
    qeSetDarkModeOverride(0);
  }
  void TearDown() override {
    // A reader set by a test captures that test's locals by reference, so it is cleared before
    // they go away. -1 returns to following the desktop.
    qeResourceReader = nullptr;
    qeSetDarkModeOverride(-1);
  }
  // The background colour a skin text gives, in Qt's colour type, for comparison with the palette.
  static QColor Background(std::string_view text) { return qeToQColor(Loaded(text).Color("Common.Colors.Background", {})); }
};

TEST_F(ModeSkin, ReadsTheModesResourceAndReappliesItBeforeTheFormsHear) {
  std::vector<std::string> read;
  qeResourceReader = [&](const std::string& name) {
    read.push_back(name);
    return ShippedSkin(name);
  };
  // true means the mode's resource was read and loaded.
  EXPECT_TRUE(qeApplyModeSkin());
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), Background(ShippedSkin("QELDEFAULTSKIN")));
  TRecordingForm form;
  // Trace: the first 1 reads the dark skin and notifies; the repeated 1 reads and notifies
  // nothing; 0 reads the light skin and notifies. That gives three reads and two notifications.
  qeSetDarkModeOverride(1);
  qeSetDarkModeOverride(1);  // no change
  qeSetDarkModeOverride(0);
  EXPECT_EQ(read, (std::vector<std::string>{"QELDEFAULTSKIN", "QELDEFAULTSKIN_DARK", "QELDEFAULTSKIN"}));
  EXPECT_EQ(form.Seen, (std::vector<QColor>{Background(ShippedSkin("QELDEFAULTSKIN_DARK")), Background(ShippedSkin("QELDEFAULTSKIN"))}));

  // The desktop's change takes the same way, unless the mode is overridden.
  read.clear();
  // The override is still 0, so a desktop change reads nothing and reaches no form.
  emit TQELTheme::Instance().DarkModeChanged(true);
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(form.Seen.size(), 2u);
  // With -1 the desktop's value is followed. Emitting the current value makes one read and one
  // notification, and the new reader checks that the form has not yet heard when the skin is read.
  qeSetDarkModeOverride(-1);
  read.clear();
  form.Seen.clear();
  qeResourceReader = [&](const std::string& name) {
    read.push_back(name);
    EXPECT_TRUE(form.Seen.empty()) << "the form heard of the change before the skin was applied";
    return ShippedSkin(name);
  };
  emit TQELTheme::Instance().DarkModeChanged(TQELTheme::Instance().DarkMode());
  EXPECT_EQ(read.size(), 1u);
  EXPECT_EQ(form.Seen.size(), 1u);
}

TEST_F(ModeSkin, FallsBackToTheBuiltinSkin) {
  // Three ways a mode's resource can fail: the reader throws, an item inherits from an identifier
  // the skin lacks, or the text is not a skin. Each must make qeApplyModeSkin return false and
  // apply the built-in skin for the current mode.
  const std::function<std::string(const std::string&)> readers[] = {
      [](const std::string& name) -> std::string { throw std::runtime_error("Cannot load the resource \"" + name + "\""); },
      [](const std::string&) { return std::string("Common.Colors.Background = Nowhere\n"); },
      [](const std::string&) { return std::string("\x01\x02garbage"); }};
  for (const auto& reader : readers) {
    qeResourceReader = reader;
    qeSetDarkModeOverride(0);
    EXPECT_FALSE(qeApplyModeSkin());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Background(qeBuiltinSkinText(false)));
    // A later change to dark mode falls back as well, this time to the built-in dark skin.
    qeSetDarkModeOverride(1);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Background(qeBuiltinSkinText(true)));
  }
}

}  // namespace
