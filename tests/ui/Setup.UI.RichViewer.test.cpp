// The licence viewer and the formatted label: formatting, links and their
// clicks (the opener is replaced, so no browser starts), the zoom rule, and
// pictures for a person to look at.
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "QEL.Classes.Stream.h"
#include "QEL.UI.FormattedLabel.h"
#include "QEL.Utils.Shell.h"
#include "Setup.UI.RichViewer.h"
#include "UiFixture.h"

namespace {

// Saves into screenshots/<dpi>/ under ORVO_BUILD_DIR, or under the current folder when the
// variable is unset. The dpi is 96 × the device pixel ratio, rounded: a ratio of 1.5 gives 144, so
// shots at different scales do not overwrite each other.
void SaveShot(QWidget& w, const std::string& name) {
  const char* b = std::getenv("ORVO_BUILD_DIR");
  const std::string dir = std::string(b ? b : ".") + "/screenshots/" +
                          std::to_string(qRound(96 * w.devicePixelRatioF())) + "/";
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(w.grab().save(QString::fromStdString(dir + name + ".png"))) << dir + name;
}

// The character format at the first occurrence of text.
QTextCharFormat FormatOf(QTextDocument* doc, const QString& text) {
  QTextCursor c = doc->find(text);
  EXPECT_FALSE(c.isNull()) << text.toStdString();
  // charFormat reports the character before the cursor, so one place past the match's start reads
  // the format of its first character.
  c.setPosition(c.selectionStart() + 1);
  return c.charFormat();
}

// Clicks the text view where text starts (scrolled into view first).
void ClickText(TQELRichViewer& viewer, const QString& text) {
  QTextCursor c = viewer.document()->find(text);
  ASSERT_FALSE(c.isNull()) << text.toStdString();
  // Two characters in, so the click lands inside the text and not on its left edge, where the
  // preceding character could be hit.
  c.setPosition(c.selectionStart() + 2);
  viewer.setTextCursor(c);
  viewer.ensureCursorVisible();
  // Lets the scroll take effect before cursorRect is read; otherwise the point could be off
  // screen.
  QApplication::processEvents();
  const QPoint at = viewer.cursorRect(c).center();
  QTest::mouseClick(viewer.viewport(), Qt::LeftButton, {}, at);
}

class RichViewerTest : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    qeURLOpener = [this](const std::string& address) { opened_.push_back(address); };
  }
  void TearDown() override {
    // The opener's lambda captures this, so it is cleared before the fixture is gone; a later call
    // would otherwise write into a destroyed vector.
    qeURLOpener = nullptr;
    UiTest::TearDown();
  }
  std::vector<std::string> opened_;
};

}  // namespace

TEST_F(RichViewerTest, ShowsTheLicenceWithItsFormattingAndOpensItsLinks) {
  TQELRichViewer viewer;
  viewer.resize(420, 200);
  viewer.show();
  // A null stream leaves the document empty and is not an error.
  viewer.LoadFromStream(nullptr);  // nothing
  EXPECT_TRUE(viewer.document()->isEmpty());

  TMemoryStream stream;
  const std::string rtf = ReadWholeFile(SourceDir() + "/resources/setup/License.en.rtf");
  stream.Write(rtf.data(), std::int64_t(rtf.size()));
  // Writing left the position at the end; it is rewound so reading starts at the first byte.
  stream.Seek(0, TSeekOrigin::soBeginning);
  viewer.LoadFromStream(&stream);
  QApplication::processEvents();

  QTextDocument* doc = viewer.document();
  EXPECT_TRUE(doc->toPlainText().startsWith("ORVO End-User License Agreement\n"));
  // The heading is bold at 12 pt, while body text such as "carefully" is normal at 9 pt.
  EXPECT_EQ(FormatOf(doc, "End-User").fontWeight(), QFont::Bold);
  EXPECT_EQ(FormatOf(doc, "End-User").fontPointSize(), 12);
  EXPECT_EQ(FormatOf(doc, "carefully").fontWeight(), QFont::Normal);
  EXPECT_EQ(FormatOf(doc, "carefully").fontPointSize(), 9);

  const QTextCharFormat link = FormatOf(doc, "https://www.orvo-player.example.org/license/");
  EXPECT_TRUE(link.isAnchor());
  EXPECT_EQ(link.anchorHref(), "https://www.orvo-player.example.org/license/");
  // A bare www address keeps its own text as the link target; the prefix is added only when it is
  // opened, as the opened_ check below shows.
  EXPECT_EQ(FormatOf(doc, "www.orvo-player.example.org/forum").anchorHref(), "www.orvo-player.example.org/forum");
  // The full stop that ends the sentence after "forum" must not become part of the link.
  EXPECT_FALSE(FormatOf(doc, "forum.").isAnchor() && FormatOf(doc, "/forum.").anchorHref().endsWith("."));

  ClickText(viewer, "https://www.orvo-player.example.org/license/");
  ClickText(viewer, "www.orvo-player.example.org/forum");
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://www.orvo-player.example.org/license/",
                                               "https://www.orvo-player.example.org/forum"}));
  // Clicking plain text opens nothing, so the count stays at two.
  ClickText(viewer, "carefully");
  EXPECT_EQ(opened_.size(), 2u);
}

TEST_F(RichViewerTest, ZoomFollowsItsRuleAndSurvivesNewContent) {
  const struct {
    int percent;
    long long n;
  } numerators[] = {{100, 64}, {150, 96}, {1, 2}, {0, 1}, {-5, -2}, {50, 32}, {10, 7}, {101, 65}, {6399, 4095}, {6400, 4096}};
  // Pinned values. At 100 percent the numerator is 64, and at 1 percent it is 2, which is why the
  // 12 pt Title below becomes 12 × 2 / 64.
  for (const auto& c : numerators) EXPECT_EQ(TQELRichViewer::ZoomNumerator(c.percent), c.n) << c.percent;

  TQELRichViewer viewer;
  viewer.LoadFromBytes(R"({\rtf1 {\fs24 Title}\par body})");
  EXPECT_EQ(viewer.Zoom(), 100);
  viewer.SetZoom(150);
  EXPECT_EQ(viewer.Zoom(), 150);
  // \fs24 is 24 half-points, 12 pt; at 150 percent it shows as 18 pt.
  EXPECT_EQ(FormatOf(viewer.document(), "Title").fontPointSize(), 18);
  // Each of these is refused and the earlier zoom stays, while 1 is accepted just after.
  for (int ignored : {6400, 0, -10}) {
    viewer.SetZoom(ignored);
    EXPECT_EQ(viewer.Zoom(), 150) << ignored;
  }
  viewer.SetZoom(1);
  EXPECT_EQ(viewer.Zoom(), 1);
  EXPECT_EQ(FormatOf(viewer.document(), "Title").fontPointSize(), 12 * 2 / 64.0);
  viewer.SetZoom(200);
  // New content keeps the zoom. \r\n becomes one line break, and plain text is sized from the
  // widget's font × 2 at 200 percent.
  viewer.SetText("Summary\r\nline two");
  EXPECT_EQ(viewer.Zoom(), 200);
  EXPECT_EQ(viewer.document()->toPlainText(), "Summary\nline two");
  EXPECT_EQ(FormatOf(viewer.document(), "Summary").fontPointSize(), viewer.font().pointSizeF() * 2);
}

TEST_F(RichViewerTest, TextTakesThePaletteColourUnlessItHasItsOwn) {
  TQELRichViewer viewer;
  QPalette p = viewer.palette();
  p.setColor(QPalette::Text, QColor(0x12, 0x34, 0x56));
  p.setColor(QPalette::Link, QColor(0x65, 0x43, 0x21));
  viewer.setPalette(p);
  // Three cases: uncoloured text, text with its own colour table entry, and a detected link.
  viewer.LoadFromBytes(R"({\rtf1{\colortbl;\red255\green0\blue0;}plain {\cf1 red} www.a.org})");
  EXPECT_EQ(FormatOf(viewer.document(), "plain").foreground().color(), QColor(0x12, 0x34, 0x56));
  EXPECT_EQ(FormatOf(viewer.document(), "red").foreground().color(), QColor(255, 0, 0));
  EXPECT_EQ(FormatOf(viewer.document(), "www.a.org").foreground().color(), QColor(0x65, 0x43, 0x21));
  // A new skin colours the text already shown.
  p.setColor(QPalette::Text, QColor(0xAB, 0xCD, 0xEF));
  // Changing the palette recolours the text already shown, but not text with its own colour.
  viewer.setPalette(p);
  EXPECT_EQ(FormatOf(viewer.document(), "plain").foreground().color(), QColor(0xAB, 0xCD, 0xEF));
}

TEST_F(RichViewerTest, ScreenshotOfTheRussianLicence) {
  TQELRichViewer viewer;
  viewer.resize(460, 260);
  // At 460 × 260 the long licence needs a vertical scroll bar, so the top and the end each get a
  // shot.
  viewer.LoadFromBytes(ReadWholeFile(SourceDir() + "/resources/setup/License.ru.rtf"));
  viewer.show();
  QApplication::processEvents();
  EXPECT_TRUE(viewer.verticalScrollBar()->isVisible());
  EXPECT_TRUE(viewer.document()->toPlainText().contains(QString::fromUtf8("\u041B\u0438\u0446\u0435\u043D\u0437\u0438\u043E\u043D\u043D\u043E\u0435")));
  SaveShot(viewer, "richviewer-license-ru");
  viewer.verticalScrollBar()->setValue(viewer.verticalScrollBar()->maximum());
  QApplication::processEvents();
  SaveShot(viewer, "richviewer-license-ru-end");
}

TEST_F(RichViewerTest, FormattedLabelStylesTextAndExecutesLinks) {
  TQELFormattedLabel label;
  // The size a label has before anything resizes it.
  EXPECT_EQ(label.size(), QSize(75, 15));
  label.resize(360, 60);
  // Only [b] makes bold text here: the single bold run is "Bold", so [bold]x[/bold] is not styled.
  label.SetCaption("[b]Bold[/b] [bold]x[/bold]\\nWrite to (user@example.com) or see https://a.org/x and www.b.org.");
  label.show();
  QApplication::processEvents();

  std::vector<std::string> links;
  bool boldSeen = false;
  for (const TQELMarkupRun& r : label.Runs()) {
    if (!r.Link.empty()) links.push_back(r.Link);
    if (r.Style.Bold) {
      EXPECT_EQ(r.Text, "Bold");
      boldSeen = true;
    }
  }
  EXPECT_TRUE(boldSeen);
  // The label's detectors take whole words, a final "." included.
  EXPECT_EQ(links, (std::vector<std::string>{"mailto:user@example.com", "https://a.org/x", "https://www.b.org."}));

  std::vector<std::string> executed;
  bool handle = false;
  // handled decides whether a URL still goes to the opener. Clicks one and two run with it false,
  // click three with it true, so only the second click opens the address.
  label.OnLinkExecute = [&](const std::string& link, bool& handled) {
    executed.push_back(link);
    handled = handle;
  };
  auto click = [&label](const std::string& link) {
    const QPoint at = label.LinkPosition(link);
    ASSERT_FALSE(at.isNull()) << link;
    EXPECT_EQ(label.LinkAt(at), link);
    QTest::mouseMove(&label, at);
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(&label, Qt::LeftButton, {}, at);
  };
  click("mailto:user@example.com");  // not a URL: the handler's only
  click("https://a.org/x");
  handle = true;
  click("https://a.org/x");
  EXPECT_EQ(executed, (std::vector<std::string>{"mailto:user@example.com", "https://a.org/x", "https://a.org/x"}));
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://a.org/x"}));

  // With no handler, a URL goes straight to the opener, which brings the count to two.
  label.OnLinkExecute = nullptr;
  click("https://a.org/x");
  EXPECT_EQ(opened_.size(), 2u);
  SaveShot(label, "formatted-label");

  // Captions come from the form description and the language files.
  QWidget* made = qeCreateControl("TQELFormattedLabel", nullptr);
  ASSERT_TRUE(qobject_cast<TQELFormattedLabel*>(made));
  EXPECT_TRUE(qeSetCaption(made, "[i]x[/i]"));
  EXPECT_EQ(static_cast<TQELFormattedLabel*>(made)->Runs().at(0).Style.Italic, true);
  delete made;
}

// A keyboard user reaches every link of a formatted label with Tab (and back
// with Shift+Tab) and opens the focused one with Enter or Space; a label
// without links takes no focus.
TEST_F(RichViewerTest, FormattedLabelLinksAreReachedAndOpenedByKeys) {
  // The button after the label gives Tab a target beyond the label, so Tab can move between links
  // inside it.
  QWidget window;
  auto* label = new TQELFormattedLabel(&window);
  label->resize(360, 40);
  label->SetCaption("Read the [URL=https://a.org/licence]licence[/URL] or see https://b.org/more");
  auto* after = new QPushButton("after", &window);
  after->move(0, 50);
  std::vector<std::string> opened;
  label->OnLinkExecute = [&opened](const std::string& link, bool& handled) {
    opened.push_back(link);
    handled = true;
  };
  window.show();
  QApplication::processEvents();
  ASSERT_EQ(label->Links(), (std::vector<std::string>{"https://a.org/licence", "https://b.org/more"}));
  EXPECT_TRUE(label->focusPolicy() & Qt::TabFocus);
  label->setFocus(Qt::TabFocusReason);
  // Tab focus lands on the first link, so Enter opens it before Tab moves on to the second.
  QTest::keyClick(label, Qt::Key_Return);
  QTest::keyClick(label, Qt::Key_Tab);  // to the second link, still in the label
  EXPECT_EQ(label->FocusedLink(), 1);
  QTest::keyClick(label, Qt::Key_Space);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://a.org/licence", "https://b.org/more"}));
  QTest::keyClick(label, Qt::Key_Backtab);
  EXPECT_EQ(label->FocusedLink(), 0);
  // Without links the label no longer takes focus at all.
  label->SetCaption("No links here");
  EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
}
