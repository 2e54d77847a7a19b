#include "Setup.Product.ORVO.Pages.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>

#include "QEL.Classes.StringList.h"
#include "QEL.FileFormats.INI.h"
#include "QEL.SysUtils.h"
#include "QEL.Text.h"
#include "QEL.UI.Dialogs.h"
#include "QEL.Utils.FileSystem.h"
#include "Setup.Core.Resources.h"
#include "Setup.Product.ORVO.Actions.Prepare.h"
#include "Setup.Product.ORVO.h"

namespace {

TSetup& Setup() { return *CurrentSetup; }
TSetupProductInfo& Product() { return CurrentSetup->ProductInfo(); }
bool Flag(TSetupFlag flag) { return CurrentSetup->HasFlag(flag); }

// A folder compared as the file system's names are compared by the product
// information (case-insensitively), with or without its trailing "/".
bool SameFolder(const std::string& a, const std::string& b) {
  return SameText(qeIncludeTrailingPathDelimiter(a), qeIncludeTrailingPathDelimiter(b));
}

}  // namespace

// --- TSetupPageSetup --------------------------------------------------------

void TSetupPageSetup::CreateControls() {
  CreateHeadingLabel(QRect(40, 30, 540, 20), "LB1");
  PathEdit = CreateControl<TQELEdit>(QRect(60, 70, 540, 21), "PathEdit");
  PathEdit->SetButton(GetText("Browse"), 100);
  PathEdit->OnButtonClick = [this] { BrowseClick(); };
  PathEdit->OnChange = [this] { PathChanged(); };
  CB1 = CreateCheckBox(QRect(60, 100, 540, 17), "CB1", [this] { OptionsClick(); });
  CB4 = CreateCheckBox(QRect(60, 120, 540, 17), "CB4", [this] { OptionsClick(); });
  CreateHeadingLabel(QRect(40, 150, 540, 20), "LB2");
  CB3 = CreateRadioBox(QRect(60, 190, 540, 16), "CB3", [this] { KindClick(); });
  CreateLabel(QRect(79, 212, 500, 48), "CB3Hint", true)->setEnabled(false);
  CB2 = CreateRadioBox(QRect(60, 248, 540, 16), "CB2", [this] { KindClick(); });
  // Filled from the page's "SpaceNeeded" text with the figures (UpdateSpace).
  SpaceLabel = CreateLabel(QRect(40, 276, 560, 17), "", false);
}

bool TSetupPageSetup::CanNext() { return pathError_.empty() && !Setup().DestPath().empty(); }

void TSetupPageSetup::PathChanged() {
  if (settingText_) return;
  editing_ = true;
  SetPath(PathEdit->Text());
  editing_ = false;
}

void TSetupPageSetup::SetPath(const std::string& path) {
  // An empty edit is no destination: the last usable one stays in the run,
  // and Next waits for a folder. A folder name that cannot be a destination
  // is refused by the run; the page says why and waits the same way.
  std::string error;
  if (Trim(path).empty()) {
    error = " ";
  } else if (!qeIsPathDelimiter(Trim(path)[0])) {
    // A relative folder would be taken against whatever folder Setup was
    // started from: the user is asked for the whole path instead.
    error = GetText("E1");
  } else if (path != Setup().DestPath()) {
    try {
      Setup().SetDestPath(path);
    } catch (const Exception& e) {
      error = e.what();
    }
  } else if (pathError_.empty()) {
    return;
  }
  pathError_ = error;
  Refresh();
}

void TSetupPageSetup::Refresh() {
  Changed();
  if (!editing_) {
    settingText_ = true;
    PathEdit->SetText(Setup().DestPath());
    settingText_ = false;
    pathError_.clear();
  }
  UpdateOptions();
  UpdateKind();
  UpdateWarnings();
  UpdateSpace();
}

void TSetupPageSetup::UpdateSpace() {
  // The room needed is known once the product is decoded, which goes on in
  // the background while the first pages are read: until then the line is
  // empty and the page looks again a little later.
  std::int64_t needed = 0, free = 0;
  if (Setup().DestPath().empty() || !TSetupActionPrepare::Space(Setup().DestPath(), false, needed, free)) {
    SpaceLabel->setText("");
    if (!Setup().Resources().ProductReady()) QTimer::singleShot(500, this, [this] { UpdateSpace(); });
    return;
  }
  auto mb = [](std::int64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20); };
  SpaceLabel->setText(QString::fromStdString(Format(GetText("SpaceNeeded"), mb(needed), mb(free))));
}

void TSetupPageSetup::UpdateOptions() {
  CB1->SetChecked(Flag(sfUpdate));
  CB1->setVisible(Product().CanUpdate());
  CB4->SetChecked(!Flag(sfNoBackup));
  CB4->setVisible(Flag(sfUpdate));
}

void TSetupPageSetup::UpdateKind() {
  const bool portable = Flag(sfUpdate) ? Product().IsInstalledPortable() : Flag(sfPortable);
  const bool value = portable && !Setup().IsDestInProgramFiles();
  CB3->setEnabled(!Flag(sfUpdate));
  CB3->SetChecked(value);
  CB2->setEnabled(!Flag(sfUpdate));
  CB2->SetChecked(!value);
}

bool TSetupPageSetup::OtherInstallation() {
  if (Flag(sfUpdate)) return false;
  if (Product().GetInstalledVersion() > 0) return true;
  if (Flag(sfPortable)) return false;
  std::string folder;
  return FindInstallation(folder);
}

void TSetupPageSetup::UpdateWarnings() {
  for (TQELValidationLabel* w : Warnings) delete w;
  Warnings.clear();
  // A typed folder that cannot be a destination says why.
  if (!Trim(pathError_).empty()) AddWarning(pathError_);
  if (Flag(sfUpdate)) AddWarning(GetText("W1"));
  // An installation in this very folder is replaced, not joined by a second
  // copy elsewhere.
  if (!Flag(sfUpdate) && Product().GetInstalledVersion() > 0) AddWarning(GetText("W4"));
  else if (OtherInstallation()) AddWarning(GetText("W3"));
  PlaceWarnings();
}

void TSetupPageSetup::AddWarning(const std::string& text) {
  auto* w = new TQELValidationLabel(this);
  w->SetCaption(text);
  Warnings.push_back(w);
  w->show();
}

void TSetupPageSetup::PlaceWarnings() {
  // Inside the client rectangle less 40 left and right and 20 top and
  // bottom, stacked upwards from its bottom in the order they were added
  // (the first is the lowest).
  const QRect area = rect().adjusted(40, 20, -40, -20);
  int bottom = area.bottom() + 1;
  for (TQELValidationLabel* w : Warnings) {
    const int h = w->HeightForWidth(area.width());
    bottom -= h;
    w->setGeometry(area.left(), bottom, area.width(), h);
    bottom -= 4;
  }
}

void TSetupPageSetup::resizeEvent(QResizeEvent* e) {
  TSetupPage::resizeEvent(e);
  PlaceWarnings();
}

void TSetupPageSetup::BrowseClick() {
  std::string folder = Setup().DestPath();
  if (!qeSelectFolder(window(), folder)) return;
  const std::string p = qeIncludeTrailingPathDelimiter(folder);
  const std::string name = Product().GetName();
  if (SameText(qeExtractFileName(qeExcludeTrailingPathDelimiter(p)), name)) SetPath(p);
  else SetPath(p + name);
}

void TSetupPageSetup::OptionsClick() {
  Setup().SetFlag(sfNoBackup, !CB4->Checked());
  Setup().SetFlag(sfUpdate, CB1->Checked());
  Refresh();
}

void TSetupPageSetup::KindClick() {
  // The choice is read first: the run's destination changes below, and the
  // boxes follow the run only at the final Refresh.
  const bool portable = CB3->Checked();
  if (!portable && SameFolder(Setup().DestPath(), Product().GetDefaultPortablePath()))
    Setup().SetDestPath(Product().GetDefaultPath());
  if (portable && Setup().IsDestInProgramFiles()) Setup().SetDestPath(Product().GetDefaultPortablePath());
  Setup().SetFlag(sfPortable, portable);
  pathError_.clear();
  Refresh();
}

// --- TSetupPageAddons -------------------------------------------------------

TSetupPageAddons::TSetupPageAddons() {
  // Loaded before the controls: a missing list or picture fails the page.
  texts_ = CurrentSetup->Resources().GetStrings("addons.ini");
  image_ = LoadSetupImage(CurrentSetup->Resources(), texts_->GetValue("I0"));
}

TSetupPageAddons::~TSetupPageAddons() = default;

void TSetupPageAddons::CreateControls() {
  CreateHeadingLabel(QRect(40, 30, 300, 40), "L0")->SetWordWrap(true);
  CB1 = CreateCheckBox(QRect(60, 100, 500, 17), "CB1", [this] { SaveAddonChoices(); });
  CB2 = CreateCheckBox(QRect(60, 120, 500, 17), "CB2", [this] { SaveAddonChoices(); });
  CB3 = CreateCheckBox(QRect(60, 140, 500, 17), "CB3", [this] { SaveAddonChoices(); });
  FirstText = CreateControl<TQELFormattedLabel>(QRect(40, 280, 500, 20), "");
  FirstText->SetTransparent(true);
  SecondText = CreateControl<TQELFormattedLabel>(QRect(40, 310, 550, 50), "");
  SecondText->SetTransparent(true);
}

void TSetupPageAddons::Localize() {
  TSetupPage::Localize();
  FirstText->SetCaption(Format(GetText("L1"), texts_->GetValue("L0")));
  SecondText->SetCaption(Format(GetText("L2"), texts_->GetValue("L1"), texts_->GetValue("L2")));
}

void TSetupPageAddons::Prepare() {
  CB1->SetChecked(Options().ReadBool("Common", "AddonsViewer", true));
  CB3->SetChecked(Options().ReadBool("Common", "AddonsShortcuts", true));
  CB2->SetChecked(Options().ReadBool("Common", "AddonsExtensions", true));
  SaveAddonChoices();
}

void TSetupPageAddons::SaveAddonChoices() {
  Options().WriteBool("Common", "AddonsViewer", CB1->Checked());
  Options().WriteBool("Common", "AddonsExtensions", CB2->Checked());
  Options().WriteBool("Common", "AddonsShortcuts", CB3->Checked());
}

void TSetupPageAddons::paintEvent(QPaintEvent* e) {
  TSetupPage::paintEvent(e);
  if (image_.isNull()) return;
  QPainter p(this);
  // The picture's own size in logical pixels: Qt scales it with the screen.
  const QSize size = image_.size() / image_.devicePixelRatio();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRect(width() - 10 - size.width(), 0, size.width(), size.height()), image_);
}

// --- TSetupPageIntegration --------------------------------------------------

namespace {
const char* const kIntegrationKeys[] = {"ShortcutDesktop", "ShortcutStartMenu", "AssociateWithFiles",
                                        "IntegrateToWindows", "RegisterContextMenu"};
}

void TSetupPageIntegration::CreateControls() {
  auto save = [this] { SaveIntegrationChoices(); };
  CreateHeadingLabel(QRect(40, 30, 540, 20), "LB1");
  CB1 = CreateCheckBox(QRect(60, 70, 540, 16), "CB1", save);
  CB2 = CreateCheckBox(QRect(60, 90, 540, 16), "CB2", save);
  CreateHeadingLabel(QRect(40, 120, 540, 20), "LB2");
  CB4 = CreateCheckBox(QRect(60, 160, 540, 16), "CB4", save);
  CreateLabel(QRect(79, 180, 540, 48), "CB4Hint", true)->setEnabled(false);
  CB3 = CreateCheckBox(QRect(60, 230, 540, 16), "CB3", save);
  CB5 = CreateCheckBox(QRect(60, 250, 540, 16), "CB5", save);
}

bool TSetupPageIntegration::IsAvailable() { return !Flag(sfPortable) && !Flag(sfUpdate); }

void TSetupPageIntegration::Prepare() {
  const bool def = !Flag(sfPortable);
  TQELCheckBox* boxes[] = {CB1, CB2, CB3, CB4, CB5};
  for (int i = 0; i < 5; ++i) boxes[i]->SetChecked(Options().ReadBool("Integration", kIntegrationKeys[i], def));
}

void TSetupPageIntegration::SaveIntegrationChoices() {
  TQELCheckBox* boxes[] = {CB1, CB2, CB3, CB4, CB5};
  for (int i = 0; i < 5; ++i) Options().WriteBool("Integration", kIntegrationKeys[i], boxes[i]->Checked());
}

// --- TSetupPageUninstallParams ----------------------------------------------

void TSetupPageUninstallParams::CreateControls() {
  CB1 = CreateCheckBox(QRect(44, 40, 480, 17), "CB1", [this] { SaveUninstallChoices(); });
  CB2 = CreateCheckBox(QRect(44, 65, 480, 17), "CB2", [this] { SaveUninstallChoices(); });
}

void TSetupPageUninstallParams::Prepare() {
  CB1->SetChecked(Options().ReadBool("Common", "RemoveBackups", false));
  CB2->SetChecked(Options().ReadBool("Common", "RemoveContent", false));
}

void TSetupPageUninstallParams::SaveUninstallChoices() {
  Options().WriteBool("Common", "RemoveBackups", CB1->Checked());
  Options().WriteBool("Common", "RemoveContent", CB2->Checked());
}

namespace {
const TRegisterPageClass registerSetup("TSetupPageSetup", CreatePage<TSetupPageSetup>);
const TRegisterPageClass registerAddons("TSetupPageAddons", CreatePage<TSetupPageAddons>);
const TRegisterPageClass registerIntegration("TSetupPageIntegration", CreatePage<TSetupPageIntegration>);
const TRegisterPageClass registerUninstallParams("TSetupPageUninstallParams", CreatePage<TSetupPageUninstallParams>);
}  // namespace
