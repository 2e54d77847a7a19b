// Pictures of the windows in both colour schemes and every demo language,
// saved under <build>/screenshots/<dpi>/ for a person to look at, and a check
// that no control's text is cut off. The 144-DPI pictures come from the same
// test run with QT_SCALE_FACTOR=1.5.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QLabel>
#include <QPushButton>
#include <QTextDocumentFragment>

#include "QEL.UI.Forms.h"
#include "QEL.UI.Style.h"
#include "Setup.UI.Dialogs.Language.h"
#include "Setup.UI.Dialogs.Main.h"
#include "UiFixture.h"

namespace {

std::string ShotDir(const QWidget& w) {
  const char* b = std::getenv("ORVO_BUILD_DIR");
  const std::string dir = std::string(b ? b : ".") + "/screenshots/" +
                          std::to_string(qRound(96 * w.devicePixelRatioF())) + "/";
  std::filesystem::create_directories(dir);
  return dir;
}

void Save(QWidget& w, const std::string& name) {
  const std::string path = ShotDir(w) + name + ".png";
  EXPECT_TRUE(w.grab().save(QString::fromStdString(path))) << path;
}

// Every visible label and button of w shows its whole text.
void ExpectNoClippedText(QWidget& w, const std::string& where) {
  for (QLabel* l : w.findChildren<QLabel*>()) {
    if (!l->isVisibleTo(&w) || l->text().isEmpty() || l->textFormat() == Qt::RichText) continue;
    const QFontMetrics m(l->font());
    const QRect r = l->contentsRect();
    if (l->wordWrap())
      EXPECT_LE(l->heightForWidth(r.width()), r.height()) << where << ": " << l->text().toStdString();
    else
      EXPECT_LE(m.horizontalAdvance(l->text()), r.width()) << where << ": " << l->text().toStdString();
  }
  for (QPushButton* b : w.findChildren<QPushButton*>()) {
    if (!b->isVisibleTo(&w) || b->text().isEmpty()) continue;
    EXPECT_LE(QFontMetrics(b->font()).horizontalAdvance(b->text()) + 8, b->width())
        << where << ": " << b->text().toStdString();
  }
  // Check and radio boxes: the box, the gap and the whole caption.
  for (QAbstractButton* b : w.findChildren<QAbstractButton*>()) {
    if (qobject_cast<QPushButton*>(b) || !b->isVisibleTo(&w) || b->text().isEmpty()) continue;
    EXPECT_LE(b->sizeHint().width(), b->width()) << where << ": " << b->text().toStdString();
  }
}

// --- Measuring what the screen shows --------------------------------------

// Whether two pixels differ as text differs from its background.
bool Ink(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 120;
}

// The height in device pixels of the first line of text drawn inside rect
// (device pixels) of image: from the first row with ink to the next row
// without; 0 when nothing is drawn. The background is the rect's first pixel.
int FirstLineInkHeight(const QImage& image, const QRect& rect) {
  const QRect r = rect.intersected(image.rect());
  if (r.isEmpty()) return 0;
  const QColor background = image.pixelColor(r.topLeft());
  int top = -1;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    bool ink = false;
    for (int x = r.left(); x <= r.right() && !ink; ++x) ink = Ink(image.pixelColor(x, y), background);
    if (ink && top < 0) top = y;
    if (!ink && top >= 0) return y - top;
  }
  return top < 0 ? 0 : r.bottom() + 1 - top;
}

QRect DeviceRect(const QWidget& w, const QWidget& in, qreal scale) {
  const QRect r(w.mapTo(&in, QPoint(0, 0)), w.size());
  return QRect(qRound(r.x() * scale), qRound(r.y() * scale), qRound(r.width() * scale), qRound(r.height() * scale));
}

// The label as the screen shows it in form has the first line of a label
// with the same text, width and family at points: the size its page gives it
// reached the screen.
void ExpectTextSize(QWidget& form, QLabel& label, int points, const std::string& where) {
  const QImage shown = form.grab().toImage();
  const qreal scale = shown.devicePixelRatio();
  const int height = FirstLineInkHeight(shown, DeviceRect(label, form, scale));
  QLabel reference;
  reference.setTextFormat(label.textFormat());
  reference.setWordWrap(label.wordWrap());
  reference.setAlignment(label.alignment());
  QFont f = label.font();
  f.setPointSize(points);
  reference.setFont(f);
  reference.setText(label.text());
  reference.resize(label.size());
  const QImage expected = reference.grab().toImage();
  const int expectedHeight = FirstLineInkHeight(expected, QRect(QPoint(0, 0), expected.size()));
  ASSERT_GT(expectedHeight, 0) << where;
  EXPECT_NEAR(height, expectedHeight, 1) << where << ": \"" << label.text().toStdString() << "\" is not drawn at "
                                         << points << " pt (scale " << scale << ")";
}

// The point sizes the pages give their labels: headings and full-screen
// headlines 11, the status line and the home-page link 8, body text the
// skin's 9.
int PointsOf(const TSetupCustomPage& page, const QLabel& label) {
  const std::string name = qeComponentName(&label);
  if (auto* install = dynamic_cast<const TSetupPageInstall*>(&page); install && &label == install->Status) return 8;
  if (dynamic_cast<const TSetupPageFullScreen*>(&page)) {
    if (name == "L1") return 11;
    if (name == "L3") return 8;
    if (name == "L2") return 9;
    return 0;
  }
  if (name == "LB1" || name == "LB2" || name == "L0") return 11;
  if (name == "CB3Hint" || name == "CB4Hint") return 9;
  return 0;
}

// The outline of every visible check and radio box stands out from what is
// around it by at least 3:1: the strongest contrast across the box's left
// edge, against the pixel just outside it.
void ExpectBoxOutlinesVisible(QWidget& form, const std::string& where) {
  const QImage shown = form.grab().toImage();
  const qreal scale = shown.devicePixelRatio();
  for (QAbstractButton* box : form.findChildren<QAbstractButton*>()) {
    const bool radio = qobject_cast<QRadioButton*>(box) != nullptr;
    if ((!radio && !qobject_cast<QCheckBox*>(box)) || !box->isVisibleTo(&form)) continue;
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator = box->style()->subElementRect(radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator,
                                                          &option, box);
    const QPoint at = box->mapTo(&form, indicator.topLeft());
    const int y = qRound((at.y() + indicator.height() / 2.0) * scale);
    const int x = qRound(at.x() * scale);
    const QColor outside = shown.pixelColor(std::max(0, x - qRound(3 * scale)), y);
    double best = 1;
    for (int dx = -1; dx <= qRound(2 * scale); ++dx)
      best = std::max(best, qeContrastRatio(shown.pixelColor(x + dx, y), outside));
    EXPECT_GE(best, 3.0) << where << ": the outline of \"" << box->text().toStdString() << "\"";
  }
}

// Every control that takes the focus looks different with it: the pixels of
// its area with and without the focus are not the same.
void ExpectFocusVisible(QWidget& form, TSetupCustomPage& page, const std::string& where) {
  std::vector<QWidget*> controls;
  for (QWidget* w : form.findChildren<QWidget*>())
    if (w->isVisibleTo(&form) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
        (w->parentWidget() == &form || page.isAncestorOf(w)) && !qobject_cast<QScrollBar*>(w) &&
        w->focusProxy() == nullptr)
      controls.push_back(w);
  for (QWidget* w : controls) {
    if (w->parentWidget() && qobject_cast<QAbstractScrollArea*>(w->parentWidget())) continue;  // a viewport
    const QRect area = QRect(w->mapTo(&form, QPoint(0, 0)), w->size()).adjusted(-3, -3, 3, 3);
    w->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    const QImage with = form.grab(area).toImage();
    w->clearFocus();
    QApplication::processEvents();
    const QImage without = form.grab(area).toImage();
    EXPECT_NE(with, without) << where << ": no visible focus on " << w->metaObject()->className() << " \""
                             << qeComponentName(w) << "\"";
  }
}

std::string Lines(std::string text) {
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

// Every named control with a caption shows its text from the language
// file: the page's section, under the control's name.
void ExpectTextsFromTheLanguage(TSetupCustomPage& page, const TSetupResources& resources, const std::string& where) {
  const std::string section = qeComponentName(&page);
  for (QWidget* c : page.findChildren<QWidget*>()) {
    const std::string name = qeComponentName(c);
    if (name.empty() || !qeHasCaption(c) || !c->isVisibleTo(&page)) continue;
    const std::string expected = resources.GetText(section, name);
    EXPECT_FALSE(expected.empty()) << where << ": no text for " << section << "/" << name;
    std::string shown;
    if (auto* b = qobject_cast<QAbstractButton*>(c)) shown = b->text().toStdString();
    else if (auto* l = qobject_cast<QLabel*>(c))  // a link shows its text
      shown = (Qt::mightBeRichText(l->text()) ? QTextDocumentFragment::fromHtml(l->text()).toPlainText() : l->text())
                  .toStdString();
    else continue;
    // The finish page gives its run boxes their entries' own texts.
    if (section == "PageFinish" && name.rfind("CB", 0) == 0) continue;
    // A text shown as rich text (a link in it) has plain line ends.
    EXPECT_EQ(Lines(shown), Lines(expected)) << where << ": " << section << "/" << name;
  }
}

}  // namespace

class Screenshots : public UiTest {
protected:
  void TearDown() override {
    qeSetDarkModeOverride(-1);
    UiTest::TearDown();
  }
};

TEST_F(Screenshots, WizardAndLanguageDialogInBothSchemesAndEveryLanguage) {
  for (const char* scheme : {"light", "dark"}) {
    qeSetDarkModeOverride(std::string(scheme) == "dark" ? 1 : 0);
    UpdateWizardColors();
    for (const char* language : {"English.lng", "German.lng", "Russian.lng"}) {
      MakeDemoSetup("", language);
      const std::string tag = std::string(language).substr(0, 2) + "-" + scheme;
      {
        TSetupLanguageDialog dialog(setup_->Resources());
        dialog.show();
        Save(dialog, "language-" + std::string(scheme));
        ExpectNoClippedText(dialog, tag + " language dialog");
      }
      // The installer's wizard, then the uninstaller's.
      for (const bool uninstaller : {false, true}) {
        if (uninstaller) MakeDemoSetup("", language, true);
        const std::string prefix = tag + (uninstaller ? "-uninstall-" : "-");
        auto form = std::make_unique<TWizardForm>();
        form->show();
        int n = 0;
        for (int i = 0; i < form->Pages.Count(); ++i) {
          TSetupCustomPage* page = form->Pages.Items(i);
          // The install page would start the run: shown as it looks before.
          if (dynamic_cast<TSetupPageInstall*>(page)) {
            form->ActivePage->hide();
            form->ActivePage = page;
            page->setParent(form.get());
            page->setGeometry(form->FormViewInfo->PageRect(false));
            page->lower();
            page->show();
            form->UpdateButtons();
            form->UpdateProgress();
          } else {
            form->SetActivePage(page);
          }
          QApplication::processEvents();
          Save(*form, prefix + std::to_string(++n) + "-" + qeComponentName(page));
          const std::string where = prefix + qeComponentName(page);
          ExpectNoClippedText(*form, where);
          ExpectTextsFromTheLanguage(*page, setup_->Resources(), prefix);
          for (QLabel* label : page->findChildren<QLabel*>())
            if (const int points = PointsOf(*page, *label); points && label->isVisibleTo(page) && !label->text().isEmpty())
              ExpectTextSize(*form, *label, points, where + "/" + qeComponentName(label));
          ExpectBoxOutlinesVisible(*form, where);
          ExpectFocusVisible(*form, *page, where);
        }
        form.reset();
      }
    }
  }
}

// The finish page of a failed run in every language and both schemes: the
// red headline, the list, the closing text under it and the home-page link
// each have a place of their own.
TEST_F(Screenshots, FailedFinishPageKeepsEachTextInItsOwnPlace) {
  for (const char* scheme : {"light", "dark"}) {
    qeSetDarkModeOverride(std::string(scheme) == "dark" ? 1 : 0);
    UpdateWizardColors();
    for (const char* language : {"English.lng", "German.lng", "Russian.lng"}) {
      for (const bool uninstaller : {false, true}) {
        MakeDemoSetup("", language, uninstaller);
        setup_->Errors().Add("Cannot write \"/opt/ORVO/Uninstall.exe\": there is not enough space on the disk.");
        setup_->Errors().Add("The operation was cancelled.");
        auto form = std::make_unique<TWizardForm>();
        form->show();
        form->SetActivePage(form->Pages.Last());
        QApplication::processEvents();
        auto* page = dynamic_cast<TSetupPageCustomFinish*>(form->ActivePage);
        ASSERT_NE(page, nullptr);
        const std::string where = std::string(language).substr(0, 2) + "-" + scheme + (uninstaller ? "-uninstall" : "");
        Save(*form, "failed-finish-" + where);
        ExpectNoClippedText(*form, where);
        std::vector<QWidget*> shown;
        for (QWidget* c : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
          if (c->isVisibleTo(page)) shown.push_back(c);
        ASSERT_TRUE(page->ErrorMemo->isVisibleTo(page)) << where;
        for (size_t i = 0; i < shown.size(); ++i)
          for (size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                << where << ": " << qeComponentName(shown[i]) << " " << qeComponentName(shown[j]) << " overlap";
        // E1 above the list, E2 below it.
        auto* l1 = page->findChild<QLabel*>("L1");
        auto* l2 = page->findChild<QLabel*>("L2");
        ASSERT_TRUE(l1 && l2);
        EXPECT_LE(l1->geometry().bottom(), page->ErrorMemo->geometry().top()) << where;
        EXPECT_GE(l2->geometry().top(), page->ErrorMemo->geometry().bottom()) << where;
        if (auto* l3 = page->findChild<QLabel*>("L3")) {
          EXPECT_GE(l3->geometry().top(), l2->geometry().bottom()) << where;
        }
        form.reset();
      }
    }
  }
}
