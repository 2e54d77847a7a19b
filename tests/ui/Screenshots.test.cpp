// Pictures of the windows in both colour schemes and every demo language,
// saved under <build>/screenshots/<dpi>/ for a person to look at, and a check
// that no control's text is cut off. The 144-DPI pictures come from the same
// test run with QT_SCALE_FACTOR=1.5.
#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTextDocumentFragment>

#include "QEL.UI.Forms.h"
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
    EXPECT_EQ(shown, expected) << where << ": " << section << "/" << name;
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
          ExpectNoClippedText(*form, prefix + qeComponentName(page));
          ExpectTextsFromTheLanguage(*page, setup_->Resources(), prefix);
        }
        form.reset();
      }
    }
  }
}
