// ORVO's pages against the run they set: the setup page's consistency rules
// (normal, portable and update against what is installed where), and the
// options the integration, add-ons and uninstall pages write.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <algorithm>

#include "QEL.FileFormats.INI.h"
#include "QEL.UI.Dialogs.h"
#include "Setup.Product.ORVO.Pages.h"
#include "UiFixture.h"

namespace {

class ProductPagesTest : public UiTest {
protected:
  void TearDown() override {
    qeSelectFolderHook = nullptr;
    UiTest::TearDown();
  }
  template <typename T>
  std::unique_ptr<T> Page() {
    std::unique_ptr<TSetupCustomPage> page = CreatePage<T>();
    page->resize(620, 300);
    page->Prepare();
    return std::unique_ptr<T>(static_cast<T*>(page.release()));
  }
  // An earlier ORVO at folder: its version and whether it is portable.
  void PlantInstallation(const std::string& folder, int version, bool portable) {
    WriteText(folder + "ORVO.ini", "[System]\nVersion=" + std::to_string(version) +
                                       "\nUserMode=" + (portable ? "0" : "1") +
                                       "\n[Integration]\nShortcutDesktop=0\n");
  }
  // The page's warnings, by their language keys.
  std::vector<std::string> Warnings(const TSetupPageSetup& page) {
    std::vector<std::string> keys;
    for (TQELValidationLabel* w : page.Warnings) {
      std::string key = "?";
      for (const char* k : {"W1", "W3", "W4"})
        if (w->Caption() == setup_->Resources().GetText("PageSetup", k)) key = k;
      keys.push_back(key == "?" ? w->Caption() : key);
    }
    return keys;
  }
  // A click on the box itself, as a user clicks (the text may end before the
  // control's middle).
  static void Click(QAbstractButton* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(7, box->height() / 2)); }
  static void Type(TQELEdit* edit, const std::string& text) {
    edit->setFocus();
    edit->selectAll();
    if (text.empty()) QTest::keyClick(edit, Qt::Key_Delete);
    else QTest::keyClicks(edit, QString::fromStdString(text));
  }
};

TEST_F(ProductPagesTest, SetupPageFollowsWhatIsInstalledAtTheTypedFolder) {
  TSetup& setup = MakeDemoSetup("");
  const std::string programs = setup.Resources().ProgramsPath();
  PlantInstallation(Root("data/Old/"), 5000, false);
  PlantInstallation(Root("data/Portable/"), 5000, true);
  PlantInstallation(Root("data/Newer/"), 5600, false);
  setup.SetDestPath(programs + "ORVO/");
  auto page = Page<TSetupPageSetup>();

  struct Row {
    std::string typed;
    bool update, portable, updateVisible, radiosEnabled;
    std::vector<std::string> warnings;
  } rows[] = {
      {Root("data/Empty"), false, false, false, true, {}},
      // Too new to update: installing replaces it, which is warned about.
      {Root("data/Newer"), false, false, false, true, {"W4"}},
      // An updatable copy: update ticked, the radios show its kind, W1.
      {Root("data/Old"), true, false, true, false, {"W1"}},
      {Root("data/Portable"), true, true, true, false, {"W1"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.typed);
    Type(page->PathEdit, r.typed);
    EXPECT_EQ(page->PathEdit->Text(), r.typed) << "the typed text stays";
    EXPECT_EQ(setup.DestPath(), r.typed + "/");
    EXPECT_EQ(setup.HasFlag(sfUpdate), r.update);
    EXPECT_EQ(page->CB1->isVisibleTo(page.get()), r.updateVisible);
    EXPECT_EQ(page->CB1->Checked(), r.update);
    EXPECT_EQ(page->CB4->isVisibleTo(page.get()), r.update);
    EXPECT_EQ(page->CB3->Checked(), r.portable);
    EXPECT_EQ(page->CB2->Checked(), !r.portable);
    EXPECT_EQ(page->CB3->isEnabled(), r.radiosEnabled);
    EXPECT_EQ(Warnings(*page), r.warnings);
    EXPECT_TRUE(page->CanNext());
  }

  // Unticking update on an updatable copy: the radios come back, W1 gives
  // way to W4 (the copy in this folder is replaced; no second copy is made);
  // the integration page is offered again once the installation is normal.
  Type(page->PathEdit, Root("data/Old"));
  Click(page->CB2);  // no effect while updating: the radios are disabled
  EXPECT_TRUE(setup.HasFlag(sfUpdate));
  setup.SetFlag(sfPortable, false);  // the portable copy before left the flag set
  auto integration = Page<TSetupPageIntegration>();
  EXPECT_FALSE(integration->IsAvailable());
  Click(page->CB1);
  EXPECT_FALSE(setup.HasFlag(sfUpdate));
  EXPECT_TRUE(page->CB3->isEnabled());
  EXPECT_FALSE(page->CB4->isVisibleTo(page.get()));
  EXPECT_EQ(Warnings(*page), std::vector<std::string>{"W4"});
  EXPECT_TRUE(integration->IsAvailable());

  // An empty edit disables Next; typing enables it again.
  Type(page->PathEdit, "");
  EXPECT_FALSE(page->CanNext());
  Type(page->PathEdit, Root("data/Again"));
  EXPECT_TRUE(page->CanNext());
  // A folder name the run refuses keeps Next disabled and says why.
  Type(page->PathEdit, Root("data/Bad|Name"));
  EXPECT_FALSE(page->CanNext());
  EXPECT_EQ(setup.DestPath(), Root("data/Bad/")) << "the last usable text typed";
  ASSERT_EQ(page->Warnings.size(), 1u);
  EXPECT_NE(page->Warnings[0]->Caption().find("cannot be used"), std::string::npos);
  // A relative folder is refused with the language's text: it would depend
  // on the folder Setup was started from.
  Type(page->PathEdit, "relative/ORVO");
  EXPECT_FALSE(page->CanNext());
  EXPECT_EQ(setup.DestPath(), Root("data/Bad/"));
  ASSERT_FALSE(page->Warnings.empty());
  EXPECT_EQ(page->Warnings[0]->Caption(), setup.Resources().GetText("PageSetup", "E1"));
}

TEST_F(ProductPagesTest, PortableMovesOutOfProgramFilesAndBackOnlyFromTheDefaultFolder) {
  TSetup& setup = MakeDemoSetup("");
  const std::string defaultPath = setup.ProductInfo().GetDefaultPath();
  const std::string portablePath = setup.ProductInfo().GetDefaultPortablePath();
  setup.SetDestPath(defaultPath);
  auto page = Page<TSetupPageSetup>();
  auto integration = Page<TSetupPageIntegration>();

  Click(page->CB3);
  EXPECT_EQ(setup.DestPath(), portablePath);
  EXPECT_TRUE(setup.HasFlag(sfPortable));
  EXPECT_EQ(page->PathEdit->Text(), portablePath);
  EXPECT_FALSE(integration->IsAvailable());

  Click(page->CB2);
  EXPECT_EQ(setup.DestPath(), defaultPath);
  EXPECT_FALSE(setup.HasFlag(sfPortable));

  // Portable elsewhere, then normal: the folder stays.
  Type(page->PathEdit, Root("data/Stick"));
  Click(page->CB3);
  EXPECT_TRUE(setup.HasFlag(sfPortable));
  Click(page->CB2);
  EXPECT_EQ(setup.DestPath(), Root("data/Stick/"));
  EXPECT_FALSE(setup.HasFlag(sfPortable));
}

TEST_F(ProductPagesTest, BrowsingAddsTheProductNameUnlessTheFolderHasIt) {
  TSetup& setup = MakeDemoSetup("");
  setup.SetDestPath(Root("data/Start/"));
  auto page = Page<TSetupPageSetup>();
  struct Row {
    std::optional<std::string> chosen;  // nullopt: Cancel
    std::string dest;
  } rows[] = {
      {Root("data/Apps"), Root("data/Apps/ORVO/")},
      {Root("data/orvo"), Root("data/orvo/")},
      {std::nullopt, Root("data/orvo/")},
  };
  for (const Row& r : rows) {
    qeSelectFolderHook = [&](std::string& folder) {
      if (!r.chosen) return false;
      folder = *r.chosen;
      return true;
    };
    QTest::mouseClick(page->PathEdit->Button(), Qt::LeftButton);
    EXPECT_EQ(setup.DestPath(), r.dest);
    EXPECT_EQ(page->PathEdit->Text(), r.dest);
  }
}

// Keys go to the focused control only: letters, Backspace and Alt+letters
// typed while Browse has the focus never reach the path, and an Alt+letter
// that names no control types nothing into the path either. Enter and Space
// on Browse open the browser.
TEST_F(ProductPagesTest, KeysOnBrowseStayOffThePath) {
  TSetup& setup = MakeDemoSetup("");
  setup.SetDestPath(Root("data/Start/"));
  auto page = Page<TSetupPageSetup>();
  page->show();
  int browsed = 0;
  qeSelectFolderHook = [&](std::string&) {
    ++browsed;
    return false;
  };
  TQELButton* browse = page->PathEdit->Button();
  ASSERT_NE(browse, nullptr);
  const std::string before = page->PathEdit->Text();
  QTest::keyClicks(browse, "nb");
  QTest::keyClick(browse, Qt::Key_Backspace);
  QTest::keyClick(browse, Qt::Key_N, Qt::AltModifier);
  EXPECT_EQ(page->PathEdit->Text(), before);
  EXPECT_EQ(browsed, 0);
  QTest::keyClick(browse, Qt::Key_Return);
  QTest::keyClick(browse, Qt::Key_Space);
  EXPECT_EQ(browsed, 2);
  QTest::keyClick(page->PathEdit, Qt::Key_Q, Qt::AltModifier);
  EXPECT_EQ(page->PathEdit->Text(), before);
  EXPECT_EQ(setup.DestPath(), Root("data/Start/"));
}

// The folder browser shows only the toolkit's texts (the language's), and
// opens on the nearest folder that exists above a destination still to be
// made.
TEST_F(ProductPagesTest, FolderBrowserSpeaksTheLanguageAndStartsAtTheNearestFolder) {
  std::filesystem::create_directories(Root("data/Here"));
  EXPECT_EQ(qeBrowseStartFolder(Root("data/Here/Not/Yet/")), Root("data/Here"));
  EXPECT_EQ(qeBrowseStartFolder(Root("data/Here")), Root("data/Here"));
  EXPECT_EQ(qeBrowseStartFolder("relative/path"), "/");
  TQELToolkitTexts saved = qeToolkitTexts();
  TQELToolkitTexts& texts = qeToolkitTexts();
  texts.Browse = "T-title";
  texts.BrowsePrompt = "T-prompt";
  texts.BrowseFolder = "T-folder";
  texts.NewFolder = "T-new";
  texts.Ok = "T-ok";
  texts.Cancel = "T-cancel";
  std::vector<std::string> shown;
  std::string path;
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog) dialog = qeOpenToolkitDialog();
    ASSERT_NE(dialog, nullptr);
    shown.push_back(dialog->windowTitle().toStdString());
    for (QLabel* l : dialog->findChildren<QLabel*>())
      if (l->isVisibleTo(dialog)) shown.push_back(l->text().toStdString());
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
      if (b->isVisibleTo(dialog)) shown.push_back(b->text().toStdString());
    for (QLineEdit* e : dialog->findChildren<QLineEdit*>()) path = e->text().toStdString();
    dialog->close();
  });
  std::string folder = Root("data/Here/Not/Yet/");
  EXPECT_FALSE(qeSelectFolder(nullptr, folder));
  texts = saved;
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{"T-cancel", "T-folder", "T-new", "T-ok", "T-prompt", "T-title"}));
  EXPECT_EQ(path, Root("data/Here"));
  EXPECT_EQ(folder, Root("data/Here/Not/Yet/")) << "Cancel keeps the folder";
}

TEST_F(ProductPagesTest, OptionPagesReadTheirDefaultsAndWriteOnlyWhenClicked) {
  TSetup& setup = MakeDemoSetup("");
  PlantInstallation(Root("data/Old/"), 6000, false);
  setup.SetDestPath(Root("data/Old/"));  // its integration choices are taken over
  auto integration = Page<TSetupPageIntegration>();
  EXPECT_FALSE(integration->CB1->Checked());
  EXPECT_TRUE(integration->CB2->Checked());
  EXPECT_EQ(setup.Options().ReadString("Integration", "ShortcutStartMenu", "absent"), "absent");
  Click(integration->CB2);
  EXPECT_FALSE(setup.Options().ReadBool("Integration", "ShortcutStartMenu", true));
  EXPECT_FALSE(setup.Options().ReadBool("Integration", "ShortcutDesktop", true));
  EXPECT_TRUE(setup.Options().ReadBool("Integration", "RegisterContextMenu", false));

  TSetup& uninstall = MakeDemoSetup("");
  auto params = Page<TSetupPageUninstallParams>();
  EXPECT_FALSE(params->CB1->Checked());
  EXPECT_FALSE(params->CB2->Checked());
  EXPECT_EQ(uninstall.Options().ReadString("Common", "RemoveBackups", "absent"), "absent");
  Click(params->CB1);
  EXPECT_TRUE(uninstall.Options().ReadBool("Common", "RemoveBackups", false));
  EXPECT_FALSE(uninstall.Options().ReadBool("Common", "RemoveContent", true));

  // The add-ons page saves its three choices as soon as it is shown.
  TSetup& russian = MakeDemoSetup("", "Russian.lng");
  auto addons = Page<TSetupPageAddons>();
  for (const char* key : {"AddonsViewer", "AddonsExtensions", "AddonsShortcuts"})
    EXPECT_TRUE(russian.Options().ReadBool("Common", key, false)) << key;
  Click(addons->CB2);
  EXPECT_FALSE(russian.Options().ReadBool("Common", "AddonsExtensions", true));
}

}  // namespace
