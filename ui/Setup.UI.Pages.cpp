#include "Setup.UI.Pages.h"

#include <QApplication>
#include <QPainter>

#include "QEL.FileFormats.INI.h"
#include "QEL.UI.Forms.h"
#include "Setup.Core.Resources.h"
#include "Setup.Core.Spawn.h"
#include "Setup.Core.Summary.h"
#include "Setup.UI.Application.h"
#include "Setup.UI.RichViewer.h"

// --- Colours ----------------------------------------------------------------

namespace {
TWizardColors colors;
}  // namespace

const TWizardColors& WizardColors() {
  static const bool initialised = (UpdateWizardColors(), true);
  (void)initialised;
  return colors;
}

void UpdateWizardColors() {
  const bool dark = qeDarkMode();
  colors.AccentColor = dark ? QColor(172, 103, 28) : QColor(222, 140, 51);
  colors.HeaderBackgroundColor = dark ? QColor(42, 42, 42) : QColor(255, 255, 255);
  colors.PageBackgroundColor1 = dark ? QColor(38, 38, 38) : QColor(255, 255, 255);
  colors.PageBackgroundColor2 = colors.PageBackgroundColor1;
  colors.HeaderTextColor = dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
  colors.VersionTextColor = QColor(240, 240, 240);
  colors.FooterColor1 = colors.FooterColor2 = colors.AccentColor;
  colors.ProgressFillColor = colors.ProgressTickColor = colors.AccentColor;
  colors.ProgressBackgroundColor = colors.HeaderBackgroundColor;
}

// --- Page classes -----------------------------------------------------------

namespace {
std::map<std::string, TSetupPageList::TFactory>& PageClasses() {
  static std::map<std::string, TSetupPageList::TFactory> classes;
  return classes;
}
}  // namespace

TRegisterPageClass::TRegisterPageClass(const char* className, TSetupPageList::TFactory create) {
  PageClasses()[className] = std::move(create);
}

TSetupPageList::TFactory FindPageClass(const std::string& className) {
  auto it = PageClasses().find(className);
  return it == PageClasses().end() ? TSetupPageList::TFactory() : it->second;
}

// --- TSetupCustomPage -------------------------------------------------------

TSetupCustomPage::TSetupCustomPage() : TQELCustomControl(nullptr) { setVisible(false); }

void TSetupCustomPage::NameAfterClass() {
  const std::string cls = ClassName();
  qeSetComponentName(this, cls.size() > 6 ? cls.substr(6) : cls);
}

void TSetupCustomPage::Changed() {
  if (CurrentSetup) CurrentSetup->SendNotification(inStateChanged, 0);
}

// --- TSetupPage -------------------------------------------------------------

void TSetupPage::Construct() {
  NameAfterClass();
  CreateControls();
}

std::string TSetupPage::GetText(const std::string& key) const {
  return Resources().GetText(qeComponentName(this), key);
}

TSetupResources& TSetupPage::Resources() const { return CurrentSetup->Resources(); }
TQELIniFile& TSetupPage::Options() const { return CurrentSetup->Options(); }

void TSetupPage::Localize() {
  Title = GetText("Title");
  Description = GetText("Description");
  // Every named control the page owns, depth first, takes the text of its name.
  std::function<void(QObject*)> walk = [&](QObject* o) {
    for (QObject* child : o->children()) {
      const std::string name = qeComponentName(child);
      if (!name.empty() && qeHasCaption(child)) qeSetCaption(child, GetText(name));
      walk(child);
    }
  };
  walk(this);
}

void TSetupPage::PlaceControl(QWidget* c, const QRect& rect, const std::string& name) {
  c->setParent(this);
  c->setGeometry(rect);  // 96-DPI numbers are Qt's logical pixels
  qeSetComponentName(c, name);
  c->show();
}

TQELCheckBox* TSetupPage::CreateCheckBox(const QRect& rect, const std::string& name, std::function<void()> onClick) {
  auto* c = CreateControl<TQELCheckBox>(rect, name);
  c->OnClick = std::move(onClick);
  return c;
}

TQELRadioBox* TSetupPage::CreateRadioBox(const QRect& rect, const std::string& name, std::function<void()> onClick) {
  auto* c = CreateControl<TQELRadioBox>(rect, name);
  c->OnClick = std::move(onClick);
  return c;
}

TQELLabel* TSetupPage::CreateLabel(const QRect& rect, const std::string& name, bool wordWrap) {
  auto* c = CreateControl<TQELLabel>(rect, name);
  if (wordWrap) c->SetVerticalAlignTop(true);
  c->SetWordWrap(wordWrap);
  c->SetTransparent(true);
  return c;
}

TQELLabel* TSetupPage::CreateHeadingLabel(const QRect& rect, const std::string& name) {
  auto* c = CreateLabel(rect, name, false);
  QFont f("Segoe UI");
  f.setPointSize(11);
  c->setFont(f);
  return c;
}

void TSetupPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const TWizardColors& c = WizardColors();
  if (c.PageBackgroundColor1 == c.PageBackgroundColor2) {
    p.fillRect(rect(), c.PageBackgroundColor1);
  } else {
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, c.PageBackgroundColor1);
    g.setColorAt(1, c.PageBackgroundColor2);
    p.fillRect(rect(), g);
  }
}

// --- TSetupPageFullScreen ---------------------------------------------------

QImage LoadSetupImage(const TSetupResources& resources, const std::string& name) {
  TCustomSetupPackage::TEntryView view = resources.GetFileView(name);  // raises when missing
  QImage image;
  image.loadFromData(static_cast<const uchar*>(view.Data), int(view.Size));
  return image;
}

void TSetupPageFullScreen::CreateControls() {
  TSetupPage::CreateControls();
  Image = LoadSetupImage(Resources(), std::string("wizard_") + (qeDarkMode() ? "dark" : "light") + ".png");
  L2 = CreateLabel(QRect(210, 61, 400, 240), "L2", true);
  L1 = CreateLabel(QRect(210, 22, 400, 50), "L1", true);
  L1->SetFontSize(11);
}

void TSetupPageFullScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), WizardColors().PageBackgroundColor1);
  if (!Image.isNull()) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, 188, 435), Image);
  }
}

// --- TSetupPageList ---------------------------------------------------------

TSetupCustomPage* TSetupPageList::AddPage(const TFactory& create) {
  items_.push_back(create());
  return items_.back().get();
}

int TSetupPageList::IndexOf(const TSetupCustomPage* page) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == page) return int(i);
  return -1;
}

TSetupCustomPage* TSetupPageList::GetNext(const TSetupCustomPage* page) const {
  for (int i = IndexOf(page) + 1; i > 0 && i < Count(); ++i)
    if (Items(i)->IsAvailable()) return Items(i);
  return nullptr;
}

TSetupCustomPage* TSetupPageList::GetPrev(const TSetupCustomPage* page) const {
  for (int i = IndexOf(page) - 1; i >= 0; --i)
    if (Items(i)->IsAvailable()) return Items(i);
  return nullptr;
}

bool TSetupPageList::CanGoNext(TSetupCustomPage* page) const {
  return page && page->CanNext() && GetNext(page);
}

bool TSetupPageList::CanGoBack(TSetupCustomPage* page) const {
  return page && page->CanBack() && GetPrev(page);
}

// --- Install page -----------------------------------------------------------

TSetupPageInstall::TSetupPageInstall() {
  if (CurrentSetup) CurrentSetup->AddNotify(this);
}

TSetupPageInstall::~TSetupPageInstall() {
  if (CurrentSetup) CurrentSetup->RemoveNotify(this);
}

void TSetupPageInstall::CreateControls() {
  TSetupPage::CreateControls();
  CurrentBar = CreateControl<TQELProgressBar>(QRect(30, 40, 580, 18), "");
  OverallBar = CreateControl<TQELProgressBar>(QRect(30, 65, 580, 18), "");
  Status = CreateControl<TQELLabel>(QRect(30, 16, 580, 18), "");
  Status->SetTransparent(true);
  Status->SetFontSize(8);
  Status->setText(QString::fromStdString(GetText("L1")));
}

int TSetupPageInstall::GetProgress() { return OverallBar ? OverallBar->value() : 0; }

void TSetupPageInstall::Prepare() {
  // The product package is decoded in the background while the wizard
  // shows; the run's first steps go on beside the decode once the
  // installer's file, the package's bytes among them, has passed its
  // checksums. A damaged one ends the wizard, and the run,
  // with the error in the "Setup" box before anything is done.
  // A destination refused at the start, or locked by another Setup, ends
  // it the same way.
  try {
    CurrentSetup->Resources().WaitForProductChecked();
    CurrentSetup->Start(false);
  } catch (const std::exception&) {
    EndRunWithError(std::current_exception());
  }
}

void TSetupPageInstall::HandleNotify(int code, std::intptr_t data) {
  switch (code) {
    case inFinished:
      finished_ = true;
      break;
    case inProgress: {
      const int current = int(data & 0xFFFF), overall = int((data >> 16) & 0xFFFF);
      if (current == CurrentBar->value() && overall == OverallBar->value()) break;
      CurrentBar->SetPosition(current);
      OverallBar->SetPosition(overall);
      QApplication::processEvents();
      break;
    }
    case inStatusText:
      Status->setText(QString::fromStdString(*reinterpret_cast<const std::string*>(data)));
      QApplication::processEvents();
      break;
    default:
      break;
  }
}

// --- Finish pages -----------------------------------------------------------

void TSetupPageCustomFinish::CreateControls() {
  TSetupPageFullScreen::CreateControls();
  ErrorMemo = CreateControl<TQELMemo>(QRect(210, 120, 640 - 210 - 20, 435 - 120 - 4), "");
  ErrorMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  ErrorMemo->hide();
}

void TSetupPageCustomFinish::Prepare() {
  TQELStringList& errors = CurrentSetup->Errors();
  const bool failed = errors.Count() > 0;
  ErrorMemo->setVisible(failed);
  if (!failed) return;
  L1->SetFontColor(QColor(255, 0, 0));
  L1->setText(QString::fromStdString(GetText("E1")));
  std::string text;
  for (int i = 0; i < errors.Count(); ++i) text += (i ? "\n" : "") + errors.Strings(i);
  ErrorMemo->SetText(text);
  L2->setText(QString::fromStdString(GetText("E2")));
}

void TSetupPageFinish::CreateControls() {
  TSetupPageCustomFinish::CreateControls();
  L3 = CreateLabel(QRect(210, 435 - 4 - 17, 640 - 210 - 20, 17), "L3", false);
  L3->setAlignment(Qt::AlignCenter);
  L3->SetFontColor(QColor(0, 102, 204));
  L3->SetFontSize(8);
  L3->setCursor(Qt::PointingHandCursor);
  L3->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  const TSetupScriptGroup& actions = Resources().Script().Actions;
  for (int i = 0; i < actions.Count(); ++i) {
    auto* box = CreateCheckBox(QRect(210, 120 + 24 * i, 320, 17), "CB" + std::to_string(i + 1),
                               [this] { SaveRunChoices(); });
    box->SetChecked(true);
    RunBoxes.push_back(box);
  }
}

void TSetupPageFinish::Prepare() {
  TSetupPageCustomFinish::Prepare();
  const TSetupScriptGroup& actions = Resources().Script().Actions;
  for (size_t i = 0; i < RunBoxes.size() && int(i) < actions.Count(); ++i) {
    RunBoxes[i]->setText(QString::fromStdString(GetText(actions.Items(int(i)).GetSource())));
    RunBoxes[i]->setVisible(ErrorMemo->isHidden());
  }
  // The home page link, in the skin's link colour (the palette's Link).
  const std::string home = CurrentSetup->ProductInfo().GetHomePage();
  if (!home.empty()) {
    L3->setTextFormat(Qt::RichText);
    L3->setText(QString("<a href=\"%1\">%2</a>")
                    .arg(QString::fromStdString(home).toHtmlEscaped(), L3->text().toHtmlEscaped()));
    L3->OnLinkClick = [](const std::string& link) { TSetupSpawnService::Execute(link); };
  }
  SaveRunChoices();
}

void TSetupPageFinish::SaveRunChoices() {
  const TSetupScriptGroup& actions = Resources().Script().Actions;
  for (size_t i = 0; i < RunBoxes.size() && int(i) < actions.Count(); ++i)
    Options().WriteBool("Actions", actions.Items(int(i)).Name, RunBoxes[i]->Checked());
}

// --- TSetupPageLicense ------------------------------------------------------

void TSetupPageLicense::CreateControls() {
  Viewer = CreateControl<TQELRichViewer>(QRect(0, 0, 0, 0), "");
  Viewer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  L1 = CreateCheckBox(QRect(0, 0, 0, 16), "L1", [this] { Changed(); });
}

void TSetupPageLicense::resizeEvent(QResizeEvent* e) {
  TSetupPage::resizeEvent(e);
  // The box sits at the bottom (margins 28, 4, 28, 22), the viewer fills the
  // rest (margins 28, 22, 28, 4).
  const int boxTop = height() - 22 - 16;
  L1->setGeometry(28, boxTop, width() - 56, 16);
  Viewer->setGeometry(28, 22, width() - 56, boxTop - 4 - 4 - 22);
}

bool TSetupPageLicense::CanNext() { return L1->Checked(); }

void TSetupPageLicense::Prepare() {
  std::unique_ptr<TMemoryStream> license = Resources().GetLicense();
  if (license) Viewer->LoadFromStream(license.get());
}

void TSetupPageLicense::showEvent(QShowEvent* e) {
  TSetupPage::showEvent(e);
  if (!L1->Checked()) Viewer->setFocus();
}

// --- TSetupPageReadyToInstall -----------------------------------------------

void TSetupPageReadyToInstall::CreateControls() {
  Viewer = CreateControl<TQELRichViewer>(QRect(0, 0, 0, 0), "");
  Viewer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Shown, not used: it takes neither input nor the focus, but scrolls.
  Viewer->setFocusPolicy(Qt::NoFocus);
  Viewer->setTextInteractionFlags(Qt::NoTextInteraction);
}

void TSetupPageReadyToInstall::resizeEvent(QResizeEvent* e) {
  TSetupPage::resizeEvent(e);
  Viewer->setGeometry(rect().adjusted(28, 28, -28, -28));
}

void TSetupPageReadyToInstall::Prepare() { Viewer->SetText(BuildSetupSummary()); }

namespace {
const TRegisterPageClass registerLicense("TSetupPageLicense", CreatePage<TSetupPageLicense>);
const TRegisterPageClass registerReady("TSetupPageReadyToInstall", CreatePage<TSetupPageReadyToInstall>);
const TRegisterPageClass registerWelcome("TSetupPageWelcome", CreatePage<TSetupPageWelcome>);
const TRegisterPageClass registerInstall("TSetupPageInstall", CreatePage<TSetupPageInstall>);
const TRegisterPageClass registerUninstall("TSetupPageUninstall", CreatePage<TSetupPageUninstall>);
const TRegisterPageClass registerFinish("TSetupPageFinish", CreatePage<TSetupPageFinish>);
const TRegisterPageClass registerUninstallFinish("TSetupPageUninstallFinish", CreatePage<TSetupPageUninstallFinish>);
}  // namespace
