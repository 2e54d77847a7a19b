/*
 * Supplies the wizard's pages and what they share: a colour set worked out from the desktop's dark
 * or light mode, a table from page class names to factories that static registration objects fill
 * at load time, page base classes that name their controls and take texts from the resource
 * section of the page's own name, and a list that steps forward and back over the available pages.
 * The install page starts the run when it is prepared and follows the run's progress
 * notifications. The finish pages show the errors or the entries left behind, turn web addresses
 * into links and write the chosen run actions to the options. WizardColors fills the colours on
 * its first call; UpdateWizardColors must be called again after each change of mode.
 */
#include "Setup.UI.Pages.h"

#include <QApplication>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>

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
  // The function-local static runs UpdateWizardColors once, on the first call, so no caller ever
  // sees the colours unset; later changes of mode need an explicit UpdateWizardColors.
  static const bool initialised = (UpdateWizardColors(), true);
  (void)initialised;
  return colors;
}

void UpdateWizardColors() {
  const bool dark = qeDarkMode();
  colors.AccentColor = dark ? QColor(172, 103, 28) : QColor(222, 140, 51);
  colors.HeaderBackgroundColor = dark ? QColor(42, 42, 42) : QColor(255, 255, 255);
  colors.PageBackgroundColor1 = dark ? QColor(38, 38, 38) : QColor(255, 255, 255);
  // Both page colours are equal, so TSetupPage::paintEvent takes its plain fill; the gradient is
  // drawn only when they differ.
  colors.PageBackgroundColor2 = colors.PageBackgroundColor1;
  colors.HeaderTextColor = dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
  colors.VersionTextColor = QColor(240, 240, 240);
  // The footer, the step strip's fill and its ticks all use the accent colour, so they follow the
  // mode along with it.
  colors.FooterColor1 = colors.FooterColor2 = colors.AccentColor;
  colors.ProgressFillColor = colors.ProgressTickColor = colors.AccentColor;
  colors.ProgressBackgroundColor = colors.HeaderBackgroundColor;
}

// --- Page classes -----------------------------------------------------------

namespace {
// A function-local static is built on first use, so registration objects in any translation unit
// can add to it during static initialisation whatever the order of initialisation.
std::map<std::string, TSetupPageList::TFactory>& PageClasses() {
  static std::map<std::string, TSetupPageList::TFactory> classes;
  return classes;
}
}  // namespace

TRegisterPageClass::TRegisterPageClass(const char* className, TSetupPageList::TFactory create) {
  // Registering a name a second time replaces the earlier factory.
  PageClasses()[className] = std::move(create);
}

TSetupPageList::TFactory FindPageClass(const std::string& className) {
  auto it = PageClasses().find(className);
  // An unknown name gives an empty factory; TWizardForm::CreatePages tests it and adds no page for
  // that name.
  return it == PageClasses().end() ? TSetupPageList::TFactory() : it->second;
}

// --- TSetupCustomPage -------------------------------------------------------

TSetupCustomPage::TSetupCustomPage() : TQELCustomControl(nullptr) { setVisible(false); }

// The component name is also the resource section that GetText reads from.
void TSetupCustomPage::NameAfterClass() {
  const std::string cls = ClassName();
  // Drops the first six characters: "TSetupPageLicense" becomes "PageLicense"; a class name of six
  // characters or fewer is kept whole.
  qeSetComponentName(this, cls.size() > 6 ? cls.substr(6) : cls);
}

void TSetupCustomPage::Changed() {
  // The wizard answers inStateChanged with UpdateButtons, so for example ticking the licence box
  // enables Next at once.
  if (CurrentSetup) CurrentSetup->SendNotification(inStateChanged, 0);
}

// --- TSetupPage -------------------------------------------------------------

void TSetupPage::Construct() {
  // Named first, so that texts read while the controls are created already come from the page's
  // own section.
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
      // Unnamed controls (the progress bars and the status label, created with "") and those
      // without a caption keep their text; the walk still goes into their children.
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
  // Wrapped labels start at the top, so longer texts grow downwards instead of centring.
  if (wordWrap) c->SetVerticalAlignTop(true);
  c->SetWordWrap(wordWrap);
  c->SetTransparent(true);
  return c;
}

TQELLabel* TSetupPage::CreateHeadingLabel(const QRect& rect, const std::string& name) {
  auto* c = CreateLabel(rect, name, false);
  // Segoe UI where it is installed, else the skin's family.
  QFont f;
  // The skin's own families follow Segoe UI as fallbacks, so the font resolves where Segoe UI is
  // missing.
  f.setFamilies(QStringList{"Segoe UI"} + QApplication::font().families());
  f.setPointSize(11);
  c->SetOwnFont(f);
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
  // A file whose bytes are not an image gives a null QImage; TSetupPageFullScreen::paintEvent
  // draws nothing for it.
  TCustomSetupPackage::TEntryView view = resources.GetFileView(name);  // raises when missing
  QImage image;
  image.loadFromData(static_cast<const uchar*>(view.Data), int(view.Size));
  return image;
}

void TSetupPageFullScreen::CreateControls() {
  TSetupPage::CreateControls();
  // The light or dark image is chosen once, from the mode at the time the controls are created.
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
    // The image is scaled into the left band, 188 by 435, which the labels at x 210 leave free.
    p.drawImage(QRect(0, 0, 188, 435), Image);
  }
}

// --- TSetupPageList ---------------------------------------------------------

TSetupCustomPage* TSetupPageList::AddPage(const TFactory& create) {
  // The factory runs at once and the list holds the page in a unique_ptr, so the list owns every
  // page it adds.
  items_.push_back(create());
  return items_.back().get();
}

int TSetupPageList::IndexOf(const TSetupCustomPage* page) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == page) return int(i);
  return -1;
}

TSetupCustomPage* TSetupPageList::GetNext(const TSetupCustomPage* page) const {
  // A page not in the list (or null) has IndexOf -1, so i starts at 0 and the i > 0 test ends the
  // loop: such a page has no next. Pages whose IsAvailable is false are skipped.
  for (int i = IndexOf(page) + 1; i > 0 && i < Count(); ++i)
    if (Items(i)->IsAvailable()) return Items(i);
  return nullptr;
}

TSetupCustomPage* TSetupPageList::GetPrev(const TSetupCustomPage* page) const {
  // For a page not in the list i starts at -2 and the loop never runs.
  for (int i = IndexOf(page) - 1; i >= 0; --i)
    if (Items(i)->IsAvailable()) return Items(i);
  return nullptr;
}

bool TSetupPageList::CanGoNext(TSetupCustomPage* page) const {
  // False on the last available page, which is why TWizardForm::UpdateButtons also enables Next
  // there, to close the wizard.
  return page && page->CanNext() && GetNext(page);
}

bool TSetupPageList::CanGoBack(TSetupCustomPage* page) const {
  return page && page->CanBack() && GetPrev(page);
}

// --- Install page -----------------------------------------------------------

TSetupPageInstall::TSetupPageInstall() {
  // Follows the run's notifications for the page's lifetime; the destructor unregisters it.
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

// The wizard adds this to the page's index times 100 for the taskbar and the step strip, so it
// counts as a percentage of this page.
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
    // Any std::exception is caught here, so none leaves the page change; EndRunWithError keeps
    // only the first.
    EndRunWithError(std::current_exception());
  }
}

void TSetupPageInstall::HandleNotify(int code, std::intptr_t data) {
  switch (code) {
    case inFinished:
      finished_ = true;
      break;
    case inProgress: {
      // Low 16 bits give the current bar, the next 16 the overall bar: data 0x00320064 gives
      // current 100 and overall 50.
      const int current = int(data & 0xFFFF), overall = int((data >> 16) & 0xFFFF);
      // Unchanged positions skip the repaint and the event processing.
      if (current == CurrentBar->value() && overall == OverallBar->value()) break;
      CurrentBar->SetPosition(current);
      OverallBar->SetPosition(overall);
      // Pending events run here, so the new positions and the status text are painted before the
      // handler returns.
      QApplication::processEvents();
      break;
    }
    case inStatusText:
      // data is the address of a std::string that must stay alive for the length of this call.
      Status->setText(QString::fromStdString(*reinterpret_cast<const std::string*>(data)));
      QApplication::processEvents();
      break;
    default:
      break;
  }
}

// --- Finish pages -----------------------------------------------------------

namespace {

// A text as rich text in which every web address is one link that never
// breaks across lines; false (html untouched) when it holds none.
bool LinkedText(const std::string& text, QString& html) {
  const QString plain = QString::fromStdString(text);
  static const QRegularExpression address(QStringLiteral(R"((?:https?|ftp)://[^\s<>"]+|www\.[^\s<>"]+\.[^\s<>"]+)"));
  QString out;
  qsizetype at = 0;
  bool found = false;
  auto escaped = [](const QString& part) {
    QString e = part.toHtmlEscaped();
    e.replace("\r\n", "<br>");
    e.replace('\n', "<br>");
    return e;
  };
  for (auto it = address.globalMatch(plain); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    QString link = m.captured();
    while (!link.isEmpty() && QString(".,;:!?)").contains(link.back())) link.chop(1);  // the sentence's own end
    // The text before the address is escaped, with each line end turned into a break.
    out += escaped(plain.mid(at, m.capturedStart() - at));
    const QString href = link.startsWith("www.") ? "https://" + link : link;
    out += QString("<a href=\"%1\"><span style=\"white-space: nowrap\">%2</span></a>")
               .arg(href.toHtmlEscaped(), link.toHtmlEscaped());
    at = m.capturedStart() + link.size();
    found = true;
  }
  if (!found) return false;
  html = out + escaped(plain.mid(at));
  return true;
}

}  // namespace

void TSetupPageCustomFinish::CreateControls() {
  TSetupPageFullScreen::CreateControls();
  // 410 by 311 to begin with; PlaceControls sets the real geometry once the page has its size.
  ErrorMemo = CreateControl<TQELMemo>(QRect(210, 120, 640 - 210 - 20, 435 - 120 - 4), "");
  ErrorMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  ErrorMemo->hide();
  L2->OnLinkClick = [](const std::string& link) { TSetupSpawnService::Execute(link); };
}

void TSetupPageCustomFinish::Prepare() {
  TQELStringList& errors = CurrentSetup->Errors();
  const bool failed = errors.Count() > 0;
  ErrorMemo->setVisible(failed);
  if (failed) {
    L1->SetFontColor(QColor(255, 0, 0));
    L1->setText(QString::fromStdString(GetText("E1")));
    std::string text;
    // One error per line, with no line end after the last.
    for (int i = 0; i < errors.Count(); ++i) text += (i ? "\n" : "") + errors.Strings(i);
    ErrorMemo->SetText(text);
    // Forcing plain text here lets the link conversion below run on the E2 text as well.
    L2->setTextFormat(Qt::PlainText);
    L2->setText(QString::fromStdString(GetText("E2")));
  } else if (const std::vector<std::string> left = CurrentSetup->LeftBehind(); !left.empty()) {
    // The run succeeded and left some entries as they were: they are listed
    // under the closing text.
    std::string text;
    for (const std::string& line : left) text += (text.empty() ? "" : "\n") + line;
    ErrorMemo->SetText(text);
    ErrorMemo->setVisible(true);
  }
  QString html;
  // Only plain text is converted, so a text already made into links is not escaped a second time.
  if (L2->textFormat() == Qt::PlainText && LinkedText(L2->text().toStdString(), html)) {
    // A web address in the body text is a link, reached with Tab and
    // opened with Enter as with the mouse.
    L2->setTextFormat(Qt::RichText);
    L2->setText(html);
    L2->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    L2->setCursor(Qt::PointingHandCursor);
  }
  PlaceControls();
}

// The base finish page keeps nothing at its bottom; TSetupPageFinish reserves room for its link.
int TSetupPageCustomFinish::FooterHeight() { return 0; }

void TSetupPageCustomFinish::PlaceControls() {
  // Without errors the body text keeps its place under the headline. With
  // them the list starts where the body text did and fills the page down to
  // the closing text, which stands below it, above whatever the page keeps
  // at its bottom.
  const int left = 210, width = this->width() - left - 20;
  if (ErrorMemo->isHidden()) {
    L2->setGeometry(210, 61, 400, 240);
    return;
  }
  // With a page 435 high and no footer, bottom is 431.
  const int bottom = height() - 4 - FooterHeight();
  const int textHeight = L2->heightForWidth(width);
  L2->setGeometry(left, bottom - textHeight, width, textHeight);
  // With a page 640 wide and 60 pixels of body text: width 410, the text at y 371, the list from
  // 120 and 243 high; the list never shrinks below 40.
  ErrorMemo->setGeometry(left, 120, width, std::max(40, bottom - textHeight - 8 - 120));
}

void TSetupPageCustomFinish::resizeEvent(QResizeEvent* e) {
  TSetupPageFullScreen::resizeEvent(e);
  // The layout depends on the page's width and height, so it is redone at every resize.
  PlaceControls();
}

void TSetupPageFinish::CreateControls() {
  TSetupPageCustomFinish::CreateControls();
  // Starts at y 414, 17 high; PlaceControls later sizes it to its text.
  L3 = CreateLabel(QRect(210, 435 - 4 - 17, 640 - 210 - 20, 17), "L3", false);
  L3->setAlignment(Qt::AlignCenter);
  L3->SetFontColor(QColor(0, 102, 204));
  L3->SetFontSize(8);
  L3->setCursor(Qt::PointingHandCursor);
  L3->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  const TSetupScriptGroup& actions = Resources().Script().Actions;
  for (int i = 0; i < actions.Count(); ++i) {
    // One box per run action, 24 pixels apart from y 120, named CB1, CB2 and so on; each click
    // writes all choices again.
    auto* box = CreateCheckBox(QRect(210, 120 + 24 * i, 320, 17), "CB" + std::to_string(i + 1),
                               [this] { SaveRunChoices(); });
    // Every box starts ticked, so an action runs unless the user unticks it.
    box->SetChecked(true);
    RunBoxes.push_back(box);
  }
  // Tab goes down the page: the boxes, then the link below them.
  if (!RunBoxes.empty()) QWidget::setTabOrder(RunBoxes.back(), L3);
}

void TSetupPageFinish::Prepare() {
  TSetupPageCustomFinish::Prepare();
  const TSetupScriptGroup& actions = Resources().Script().Actions;
  for (size_t i = 0; i < RunBoxes.size() && int(i) < actions.Count(); ++i) {
    RunBoxes[i]->setText(QString::fromStdString(GetText(actions.Items(int(i)).GetSource())));
    // The boxes hide whenever the list shows (errors or entries left behind), since the list fills
    // the same place from y 120.
    RunBoxes[i]->setVisible(ErrorMemo->isHidden());
  }
  // The home page link, in the skin's link colour (the palette's Link).
  const std::string home = CurrentSetup->ProductInfo().GetHomePage();
  if (!home.empty()) {
    L3->setTextFormat(Qt::RichText);
    // The localised link text becomes the visible part of a link to the home page.
    L3->setText(QString("<a href=\"%1\">%2</a>")
                    .arg(QString::fromStdString(home).toHtmlEscaped(), L3->text().toHtmlEscaped()));
    L3->OnLinkClick = [](const std::string& link) { TSetupSpawnService::Execute(link); };
  }
  PlaceControls();
  // Writes the starting choices, so the options hold them even if no box is ever clicked.
  SaveRunChoices();
}

// The link's height plus a 4-pixel gap; 0 while L3 does not exist yet, as when a resize comes
// during the base class's CreateControls.
int TSetupPageFinish::FooterHeight() { return L3 ? L3->height() + 4 : 0; }

void TSetupPageFinish::PlaceControls() {
  // The link sits at the bottom, as tall as its text, auto-sized.
  if (L3) {
    // At least 17 pixels, taller when the text needs it.
    const int h = std::max(L3->sizeHint().height(), 17);
    L3->setGeometry(210, height() - 4 - h, width() - 210 - 20, h);
  }
  // The link is placed first, so that FooterHeight in the base layout reads its new height.
  TSetupPageCustomFinish::PlaceControls();
}

void TSetupPageFinish::SaveRunChoices() {
  const TSetupScriptGroup& actions = Resources().Script().Actions;
  for (size_t i = 0; i < RunBoxes.size() && int(i) < actions.Count(); ++i)
    Options().WriteBool("Actions", actions.Items(int(i)).Name, RunBoxes[i]->Checked());
}

// --- TSetupPageLicense ------------------------------------------------------

void TSetupPageLicense::CreateControls() {
  // Zero geometry for now; resizeEvent places both controls.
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

// Next stays disabled until the box is ticked; the box's click calls Changed, which updates the
// buttons.
bool TSetupPageLicense::CanNext() { return L1->Checked(); }

void TSetupPageLicense::Prepare() {
  std::unique_ptr<TMemoryStream> license = Resources().GetLicense();
  // Without a licence in the resources the viewer stays empty.
  if (license) Viewer->LoadFromStream(license.get());
}

void TSetupPageLicense::showEvent(QShowEvent* e) {
  TSetupPage::showEvent(e);
  // With the box still unticked Next is disabled, so the focus goes to the text the user must
  // read.
  if (!L1->Checked()) Viewer->setFocus();
}

// --- TSetupPageReadyToInstall -----------------------------------------------

void TSetupPageReadyToInstall::CreateControls() {
  Viewer = CreateControl<TQELRichViewer>(QRect(0, 0, 0, 0), "");
  Viewer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Read, not edited: a keyboard user reaches it with Tab to scroll it with
  // the arrow and page keys; Enter there still installs.
  Viewer->setFocusPolicy(Qt::StrongFocus);
  Viewer->setTextInteractionFlags(Qt::NoTextInteraction);
}

void TSetupPageReadyToInstall::resizeEvent(QResizeEvent* e) {
  TSetupPage::resizeEvent(e);
  Viewer->setGeometry(rect().adjusted(28, 28, -28, -28));
}

// The summary is rebuilt each time the page is prepared, so going back and changing choices
// updates it.
void TSetupPageReadyToInstall::Prepare() { Viewer->SetText(BuildSetupSummary()); }

namespace {
// Each object registers its factory during static initialisation, before any wizard is built; the
// names are the ones CreatePages looks up.
const TRegisterPageClass registerLicense("TSetupPageLicense", CreatePage<TSetupPageLicense>);
const TRegisterPageClass registerReady("TSetupPageReadyToInstall", CreatePage<TSetupPageReadyToInstall>);
const TRegisterPageClass registerWelcome("TSetupPageWelcome", CreatePage<TSetupPageWelcome>);
const TRegisterPageClass registerInstall("TSetupPageInstall", CreatePage<TSetupPageInstall>);
const TRegisterPageClass registerUninstall("TSetupPageUninstall", CreatePage<TSetupPageUninstall>);
const TRegisterPageClass registerFinish("TSetupPageFinish", CreatePage<TSetupPageFinish>);
const TRegisterPageClass registerUninstallFinish("TSetupPageUninstallFinish", CreatePage<TSetupPageUninstallFinish>);
}  // namespace
