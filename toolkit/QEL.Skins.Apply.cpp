/*
 * Turns a TQELSkin into the application's look. qeApplySkin stores the skin as current, resolves
 * the common colours into TCommon, then sets an application palette, separate palettes for check
 * boxes, radio buttons and labels, the font and one style sheet. Every colour goes through Pick: a
 * control's own item first, then a common item, then a hard-coded value. qeApplyModeSkin picks the
 * light or dark default skin resource by qeDarkMode and falls back to built-in text when it can't
 * be loaded. On its first call it registers itself to run again before each colour-scheme change.
 */
#include "QEL.Skins.Apply.h"

#include <QApplication>
#include <QPalette>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <initializer_list>

#include "QEL.UI.Forms.h"
#include "QEL.UI.Resources.h"

namespace {

// One skin for the whole process. qeSkin and qeSkinColor read it, and each qeApplySkin replaces
// it; until the first apply it is default-constructed.
TQELSkin& Current() {
  static TQELSkin skin;
  return skin;
}

// The first of ids the skin has as a colour, else fallback: a control's own
// item, then the common item it defaults to.
QColor Pick(const TQELSkin& skin, std::initializer_list<std::string_view> ids, const QColor& fallback) {
  // The first id that holds a colour wins. An id holding a font or other value is passed over, not
  // treated as an error. For example, kind "RadioBoxes" tries RadioBoxes.Colors.Check, then
  // CheckBoxes.Colors.Check, then c.Accent.
  for (std::string_view id : ids)
    if (const TQELSkinValue* v = skin.Find(id); v && std::holds_alternative<TQELSkinColor>(*v))
      return qeToQColor(std::get<TQELSkinColor>(*v));
  return fallback;
}

// Writes each channel, alpha included, as an integer 0..255; for example #de8c33 opaque gives
// "rgba(222, 140, 51, 255)".
QString Css(const QColor& c) { return QString("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha()); }

// The colours the rest are read against, with the common items as defaults.
struct TCommon {
  QColor Background, Background2, Text, TextDisabled, Border1, Border2, Accent, AccentText, Focus, FocusRing, Selection,
      SelectionText;
  // Members initialise in declaration order, which the defaults rely on: Background2 and Text read
  // Background, Border2 reads Border1, Focus and Selection read Accent, FocusRing reads Text. With
  // a background of #202020 (lightness 32, below 128), a missing Background2 becomes
  // Background.lighter(120) and a missing Text becomes #e8e8e8.
  explicit TCommon(const TQELSkin& s)
      : Background(Pick(s, {"Common.Colors.Background"}, QColor(0xf5, 0xf5, 0xf5))),
        Background2(Pick(s, {"Common.Colors.Background2"}, Background.lightness() < 128 ? Background.lighter(120) : QColor(Qt::white))),
        Text(Pick(s, {"Common.Colors.Text"}, Background.lightness() < 128 ? QColor(0xe8, 0xe8, 0xe8) : QColor(0x1e, 0x1e, 0x1e))),
        TextDisabled(Pick(s, {"Common.Colors.TextDisabled"}, QColor(0x8c, 0x8c, 0x8c))),
        Border1(Pick(s, {"Common.Colors.Border1"}, QColor(0x9a, 0x9a, 0x9a))),
        Border2(Pick(s, {"Common.Colors.Border2"}, Border1)),
        Accent(Pick(s, {"Common.Colors.Accent"}, QColor(0xde, 0x8c, 0x33))),
        AccentText(Pick(s, {"Common.Colors.AccentText"}, QColor(Qt::white))),
        Focus(Pick(s, {"Common.Colors.Focus"}, Accent)),
        FocusRing(Pick(s, {"Common.Colors.FocusRing"}, Text)),
        Selection(Pick(s, {"Common.Colors.Selection"}, Accent)),
        SelectionText(Pick(s, {"Common.Colors.SelectionText"}, AccentText)) {}
};

// Active and Inactive share one colour, so a window that loses focus keeps its look; only Disabled
// differs.
void SetBoth(QPalette& p, QPalette::ColorRole role, const QColor& normal, const QColor& disabled) {
  p.setColor(QPalette::Active, role, normal);
  p.setColor(QPalette::Inactive, role, normal);
  p.setColor(QPalette::Disabled, role, disabled);
}

// The dark flag uses the same lightness-below-128 test as TCommon. It picks the default link
// colour and whether the bevel shades are lighter or darker versions of the button face.
QPalette ApplicationPalette(const TQELSkin& s, const TCommon& c) {
  QPalette p;
  const QColor face = Pick(s, {"Buttons.Colors.Face"}, c.Background2);
  const bool dark = c.Background.lightness() < 128;
  SetBoth(p, QPalette::Window, c.Background, c.Background);
  SetBoth(p, QPalette::WindowText, Pick(s, {"Labels.Colors.Text"}, c.Text), Pick(s, {"Labels.Colors.TextDisabled"}, c.TextDisabled));
  SetBoth(p, QPalette::Base, Pick(s, {"Edits.Colors.Background"}, c.Background2),
          Pick(s, {"Edits.Colors.BackgroundDisabled"}, c.Background));
  SetBoth(p, QPalette::AlternateBase, c.Background2, c.Background);
  SetBoth(p, QPalette::Text, Pick(s, {"Edits.Colors.Text"}, c.Text), Pick(s, {"Edits.Colors.TextDisabled"}, c.TextDisabled));
  SetBoth(p, QPalette::PlaceholderText, Pick(s, {"Edits.Colors.Placeholder"}, c.TextDisabled), c.TextDisabled);
  SetBoth(p, QPalette::Button, face, Pick(s, {"Buttons.Colors.FaceDisabled"}, c.Background));
  SetBoth(p, QPalette::ButtonText, Pick(s, {"Buttons.Colors.Text"}, c.Text), Pick(s, {"Buttons.Colors.TextDisabled"}, c.TextDisabled));
  SetBoth(p, QPalette::BrightText, c.AccentText, c.AccentText);
  // Disabled selections use plain border and disabled-text colours, not anything from the skin.
  SetBoth(p, QPalette::Highlight, Pick(s, {"Edits.Colors.Selection"}, c.Selection), c.Border1);
  SetBoth(p, QPalette::HighlightedText, Pick(s, {"Edits.Colors.SelectionText"}, c.SelectionText), c.TextDisabled);
  const QColor link = Pick(s, {"Labels.Colors.TextHyperlink"}, dark ? QColor(0x6c, 0xb4, 0xff) : QColor(0x0b, 0x62, 0xc4));
  SetBoth(p, QPalette::Link, link, c.TextDisabled);
  SetBoth(p, QPalette::LinkVisited, link, c.TextDisabled);
  SetBoth(p, QPalette::ToolTipBase, c.Background2, c.Background2);
  SetBoth(p, QPalette::ToolTipText, c.Text, c.Text);
  // The bevel shades the style draws frames with.
  SetBoth(p, QPalette::Light, dark ? face.lighter(130) : QColor(Qt::white), dark ? face.lighter(130) : QColor(Qt::white));
  SetBoth(p, QPalette::Midlight, dark ? face.lighter(115) : face.darker(105), dark ? face.lighter(115) : face.darker(105));
  // Mid, Dark and Shadow shade from Border1 toward Border2, with Shadow a further 1.5 times darker
  // (darker(150)).
  SetBoth(p, QPalette::Mid, c.Border1, c.Border1);
  SetBoth(p, QPalette::Dark, c.Border2, c.Border2);
  SetBoth(p, QPalette::Shadow, c.Border2.darker(150), c.Border2.darker(150));
  return p;
}

// Check and radio boxes: Fusion fills the box with Base and draws the mark
// with Text; the caption is WindowText.
QPalette BoxPalette(const QPalette& base, const TQELSkin& s, const TCommon& c, const std::string& kind) {
  // Starts from the application palette, so every role not set here is inherited. Each item tries
  // kind's own id, then the CheckBoxes one, so radio buttons follow check-box items the skin sets.
  // The disabled Base and Text colours never come from the skin.
  QPalette p = base;
  auto id = [&](const char* item) { return kind + ".Colors." + item; };
  const std::string back = id("Background"), check = id("Check"), text = id("Text"), disabled = id("TextDisabled");
  SetBoth(p, QPalette::Base, Pick(s, {back, "CheckBoxes.Colors.Background"}, c.Background2), c.Background);
  SetBoth(p, QPalette::Text, Pick(s, {check, "CheckBoxes.Colors.Check"}, c.Accent), c.TextDisabled);
  SetBoth(p, QPalette::WindowText, Pick(s, {text, "CheckBoxes.Colors.Text"}, c.Text), Pick(s, {disabled, "CheckBoxes.Colors.TextDisabled"}, c.TextDisabled));
  return p;
}

// The padding of the margins item; less by `less` on each side (a border
// that grows by that much keeps the content in place).
QString Padding(const TQELSkin& s, std::string_view id, TQELSkinMargins fallback, int less = 0) {
  // Each side loses `less` and is then clamped to 0..64: with less 1, a side of 3 gives 2, 0 stays
  // 0 and 100 gives 64. The output follows CSS order: top, right, bottom, left.
  const TQELSkinMargins m = s.Margins(id, fallback);
  auto clamp = [less](int v) { return v - less < 0 ? 0 : v - less > 64 ? 64 : v - less; };
  return QString("padding: %1px %2px %3px %4px;").arg(clamp(m.Top)).arg(clamp(m.Right)).arg(clamp(m.Bottom)).arg(clamp(m.Left));
}

// Builds one sheet for the whole application. The Memo rules default to the Edit colours already
// resolved, so a skin that only styles edits styles memos as well.
QString StyleSheet(const TQELSkin& s, const TCommon& c) {
  const QColor face = Pick(s, {"Buttons.Colors.Face"}, c.Background2);
  const QColor buttonBorder = Pick(s, {"Buttons.Colors.Border"}, c.Border2);
  QString css;
  css += QString("QPushButton { background-color: %1; color: %2; border: 1px solid %3; border-radius: 3px; %4 }\n")
             .arg(Css(face), Css(Pick(s, {"Buttons.Colors.Text"}, c.Text)), Css(buttonBorder),
                  Padding(s, "Buttons.Margins.Content", {10, 3, 10, 3}));
  css += QString("QPushButton:default { border-color: %1; }\n").arg(Css(Pick(s, {"Buttons.Colors.BorderDefault"}, c.Accent)));
  css += QString("QPushButton:hover { background-color: %1; border-color: %2; }\n")
             .arg(Css(Pick(s, {"Buttons.Colors.FaceHover"}, face)), Css(Pick(s, {"Buttons.Colors.BorderHover"}, c.Focus)));

  css += QString("QPushButton:pressed { background-color: %1; }\n").arg(Css(Pick(s, {"Buttons.Colors.FacePressed"}, face)));
  css += QString("QPushButton:disabled { background-color: %1; color: %2; border-color: %3; }\n")
             .arg(Css(Pick(s, {"Buttons.Colors.FaceDisabled"}, c.Background)), Css(Pick(s, {"Buttons.Colors.TextDisabled"}, c.TextDisabled)),
                  Css(c.Border1));
  // The focused button: a frame twice as wide in the focus ring's colour,
  // clear on the face and on whatever the button stands on.
  css += QString("QPushButton:focus { border: 2px solid %1; %2 }\n")
             .arg(Css(Pick(s, {"Buttons.Colors.BorderFocused"}, c.FocusRing)), Padding(s, "Buttons.Margins.Content", {10, 3, 10, 3}, 1));

  const QColor editBack = Pick(s, {"Edits.Colors.Background"}, c.Background2);
  const QColor editText = Pick(s, {"Edits.Colors.Text"}, c.Text);
  const QColor editBorder = Pick(s, {"Edits.Colors.Border"}, c.Border1);
  const QColor editSelection = Pick(s, {"Edits.Colors.Selection"}, c.Selection);
  const QColor editSelectionText = Pick(s, {"Edits.Colors.SelectionText"}, c.SelectionText);
  css += QString("QLineEdit { background-color: %1; color: %2; border: 1px solid %3; border-radius: 2px; %4 "
                 "selection-background-color: %5; selection-color: %6; }\n")
             .arg(Css(editBack), Css(editText), Css(editBorder), Padding(s, "Edits.Margins.Content", {3, 1, 3, 1}), Css(editSelection),
                  Css(editSelectionText));
  // The 2px focus border is offset by padding one pixel smaller, so border plus padding stays the
  // same as in the unfocused rule and the text does not shift.
  css += QString("QLineEdit:focus { border: 2px solid %1; %2 }\n")
             .arg(Css(Pick(s, {"Edits.Colors.BorderFocused"}, c.FocusRing)), Padding(s, "Edits.Margins.Content", {3, 1, 3, 1}, 1));
  css += QString("QLineEdit:disabled { background-color: %1; color: %2; }\n")
             .arg(Css(Pick(s, {"Edits.Colors.BackgroundDisabled"}, c.Background)), Css(Pick(s, {"Edits.Colors.TextDisabled"}, c.TextDisabled)));
  css += QString("QPlainTextEdit, QTextEdit { background-color: %1; color: %2; border: 1px solid %3; "
                 "selection-background-color: %4; selection-color: %5; }\n")
             .arg(Css(Pick(s, {"Memo.Colors.Background"}, editBack)), Css(Pick(s, {"Memo.Colors.Text"}, editText)),
                  Css(Pick(s, {"Memo.Colors.Border"}, editBorder)), Css(Pick(s, {"Memo.Colors.Selection"}, editSelection)),
                  Css(Pick(s, {"Memo.Colors.SelectionText"}, editSelectionText)));
  // Memos take their own focused border first, then the edits' border, then the focus ring.
  css += QString("QPlainTextEdit:focus, QTextEdit:focus { border: 2px solid %1; }\n")
             .arg(Css(Pick(s, {"Memo.Colors.BorderFocused", "Edits.Colors.BorderFocused"}, c.FocusRing)));

  css += QString("QProgressBar { background-color: %1; border: 1px solid %2; border-radius: 2px; }\n"
                 "QProgressBar::chunk { background-color: %3; }\n")
             .arg(Css(Pick(s, {"ProgressBar.Colors.Background"}, c.Background2)), Css(Pick(s, {"ProgressBar.Colors.Border"}, c.Border1)),
                  Css(Pick(s, {"ProgressBar.Colors.Fill"}, c.Accent)));

  // The size is clamped to 6..40. Each handle has a 2px margin on every side, which leaves size-4
  // pixels across, so a radius of (size-4)/2 rounds it fully; size 12 gives radius 4.
  int size = s.Integer("ScrollBars.Size", 12);
  size = size < 6 ? 6 : size > 40 ? 40 : size;
  const QColor thumb = Pick(s, {"ScrollBars.Colors.Thumb"}, c.Border1);
  // Zero-sized add-line and sub-line remove the arrow buttons; transparent pages let the track
  // colour show.
  css += QString("QScrollBar { background-color: %1; border: none; }\n"
                 "QScrollBar:vertical { width: %2px; }\n"
                 "QScrollBar:horizontal { height: %2px; }\n"
                 "QScrollBar::handle { background-color: %3; border-radius: %4px; margin: 2px; }\n"
                 "QScrollBar::handle:vertical { min-height: 24px; }\n"
                 "QScrollBar::handle:horizontal { min-width: 24px; }\n"
                 "QScrollBar::handle:hover { background-color: %5; }\n"
                 "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }\n"
                 "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n")
             .arg(Css(Pick(s, {"ScrollBars.Colors.Track"}, c.Background)))
             .arg(size)
             .arg(Css(thumb))
             .arg((size - 4) / 2)
             .arg(Css(Pick(s, {"ScrollBars.Colors.ThumbHover"}, c.Border2)));
  return css;
}

// fromResource becomes true only when the mode's resource is read and parses. A parse error, or an
// exception from reading, is printed to stderr and the built-in text is loaded, with its own error
// ignored. The skin is applied in every case.
void ApplyModeSkin(bool& fromResource) {
  const bool dark = qeDarkMode();
  const std::string name = dark ? "QELDEFAULTSKIN_DARK" : "QELDEFAULTSKIN";
  TQELSkin skin;
  std::string error;
  fromResource = false;
  try {
    if (skin.Load(qeReadResource(name), error)) fromResource = true;
    else error = "The skin \"" + name + "\" is bad: " + error;
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!fromResource) {
    std::fprintf(stderr, "%s; using the built-in skin\n", error.c_str());
    std::string ignored;
    skin.Load(qeBuiltinSkinText(dark), ignored);
  }
  qeApplySkin(skin);
}

// The skins loaded when the mode's resource can't be; any item they leave out falls back to
// TCommon's defaults.
constexpr std::string_view BuiltinLight = R"(# The built-in light skin.
Common.Font                   "Sans Serif" 9
Common.Colors.Background      #f5f5f5
Common.Colors.Background2     #ffffff
Common.Colors.Text            #1e1e1e
Common.Colors.TextDisabled    #8c8c8c
Common.Colors.Border1         #bdbdbd
Common.Colors.Border2         #9a9a9a
Common.Colors.Accent          #de8c33
Common.Colors.AccentText      #ffffff
Common.Colors.Focus           = Common.Colors.Accent
Common.Colors.Selection       #f7d3a8
Common.Colors.SelectionText   #1e1e1e
Labels.Colors.TextHyperlink   #0b62c4
)";

constexpr std::string_view BuiltinDark = R"(# The built-in dark skin.
Common.Font                   "Sans Serif" 9
Common.Colors.Background      #202020
Common.Colors.Background2     #2b2b2b
Common.Colors.Text            #e8e8e8
Common.Colors.TextDisabled    #7a7a7a
Common.Colors.Border1         #4a4a4a
Common.Colors.Border2         #5f5f5f
Common.Colors.Accent          #e0933f
Common.Colors.AccentText      #1a1a1a
Common.Colors.Focus           = Common.Colors.Accent
Common.Colors.Selection       #7a4a17
Common.Colors.SelectionText   #ffffff
Labels.Colors.TextHyperlink   #6cb4ff
)";

}  // namespace

QColor qeToQColor(const TQELSkinColor& color) { return QColor(color.R, color.G, color.B, color.A); }

// Family is a comma-separated list: names are trimmed and empty entries dropped, so "A, , B" gives
// [A, B]. The first name becomes the family and the whole list the fallback families. With no
// names, Qt's default family stays, but size, bold and italic are still set.
QFont qeToQFont(const TQELSkinFont& font) {
  QStringList families;
  for (const QString& f : QString::fromStdString(font.Family).split(',', Qt::SkipEmptyParts))
    if (!f.trimmed().isEmpty()) families << f.trimmed();
  QFont f;
  if (!families.isEmpty()) {
    f.setFamily(families.front());
    f.setFamilies(families);
  }
  f.setPointSize(font.Size);
  f.setBold(font.Bold);
  f.setItalic(font.Italic);
  return f;
}

const TQELSkin& qeSkin() { return Current(); }

// Looks up only the one id, in the skin last applied.
QColor qeSkinColor(std::string_view id, const QColor& fallback) { return Pick(Current(), {id}, fallback); }

// The skin is stored first so qeSkin already returns it. Class-specific palettes are set after the
// application palette. Labels differ from it only in Window, taken from Labels.Colors.Background.
// The font changes only when Common.Font holds a font value; otherwise the previous font stays.
void qeApplySkin(const TQELSkin& skin) {
  Current() = skin;
  const TCommon c(skin);
  const QPalette palette = ApplicationPalette(skin, c);
  QApplication::setPalette(palette);
  QApplication::setPalette(BoxPalette(palette, skin, c, "CheckBoxes"), "QCheckBox");
  QApplication::setPalette(BoxPalette(palette, skin, c, "RadioBoxes"), "QRadioButton");
  QPalette label = palette;
  const QColor labelBack = Pick(skin, {"Labels.Colors.Background"}, c.Background);
  SetBoth(label, QPalette::Window, labelBack, labelBack);
  QApplication::setPalette(label, "QLabel");
  if (const TQELSkinValue* f = skin.Find("Common.Font"); f && std::holds_alternative<TQELSkinFont>(*f))
    QApplication::setFont(qeToQFont(std::get<TQELSkinFont>(*f)));
  qApp->setStyleSheet(StyleSheet(skin, c));
}

std::string_view qeBuiltinSkinText(bool dark) { return dark ? BuiltinDark : BuiltinLight; }

// The static flag registers the scheme-change callback once however often this runs. Later
// reapplications discard their fromResource; the return value speaks only for this call's load.
bool qeApplyModeSkin() {
  static bool hooked = false;
  bool fromResource = false;
  ApplyModeSkin(fromResource);
  if (!hooked) {
    hooked = true;
    qeSetBeforeColorSchemeChange([] {
      bool ignored = false;
      ApplyModeSkin(ignored);
    });
  }
  return fromResource;
}
