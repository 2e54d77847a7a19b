#include "Setup.UI.Dialogs.Main.h"

#include <QPainter>
#include <QPaintEvent>

#include "QEL.UI.Dialogs.h"
#include "QEL.UI.Resources.h"
#include "Setup.Core.Resources.h"

namespace {

QImage LoadImageResource(const TSetupResources& resources, const std::string& name) {
  TCustomSetupPackage::TEntryView view = resources.GetFileView(name);  // raises when missing
  QImage image;
  image.loadFromData(static_cast<const uchar*>(view.Data), int(view.Size));
  return image;
}

// Draws text on one line (or several when it holds line ends) in rect,
// right- and top-aligned, without wrapping or ellipsis.
void DrawHeaderText(QPainter& canvas, const QRect& rect, const std::string& text, bool top) {
  QString s = QString::fromStdString(text);
  s.replace("\r\n", "\n");
  const QFontMetrics m(canvas.font());
  const int h = m.boundingRect(QRect(0, 0, rect.width(), 10000), Qt::AlignRight | Qt::AlignTop, s).height();
  QRect band = rect;
  if (top) band.setHeight(h);
  else band.setTop(rect.bottom() + 1 - h);
  canvas.drawText(band, Qt::AlignRight | Qt::AlignTop | Qt::TextDontClip, s);
}

}  // namespace

// --- TWizardFormViewInfo ----------------------------------------------------

TWizardFormViewInfo::TWizardFormViewInfo(TWizardForm&form) : form_(form) {
  const TSetupResources& r = CurrentSetup->Resources();
  HeaderImage = LoadImageResource(r, "header.png");
  HeaderImageDark = LoadImageResource(r, "header_dark.png");
}

QRect TWizardFormViewInfo::HeaderRect() const { return QRect(0, 0, form_.width(), 53); }

QRect TWizardFormViewInfo::ProgressRect() const { return QRect(0, HeaderRect().bottom() + 1, form_.width(), 10); }

QRect TWizardFormViewInfo::FooterRect() const {
  return QRect(0, form_.height() - 44, form_.width(), 44);
}

// Every page ends at the footer, which holds the buttons and the version
// text; a full-screen page also covers the header and the step strip.
QRect TWizardFormViewInfo::PageRect(bool fullScreen) const {
  QRect r(0, 0, form_.width(), form_.height());
  if (!fullScreen) r.setTop(ProgressRect().bottom() + 1 + 4);
  r.setBottom(FooterRect().top() - 1);
  return r;
}

QRect TWizardFormViewInfo::HeaderTextRect() const { return HeaderRect().adjusted(144, 6, -16, -12); }

void TWizardFormViewInfo::Draw(QPainter& canvas) {
  const TWizardColors& c = WizardColors();
  const QRect client(0, 0, form_.width(), form_.height());
  canvas.fillRect(client, c.PageBackgroundColor1);
  const QRect footer = FooterRect();
  canvas.fillRect(footer, c.FooterColor1);
  canvas.fillRect(QRect(footer.left(), footer.top(), footer.width(), 1), c.FooterColor1);
  canvas.fillRect(QRect(footer.left(), footer.top() + 1, footer.width(), 1), c.FooterColor2);
  const QRect header = HeaderRect();
  canvas.setRenderHint(QPainter::SmoothPixmapTransform);
  canvas.drawImage(header, qeDarkMode() ? HeaderImageDark : HeaderImage);
  canvas.fillRect(QRect(header.left(), header.bottom(), header.width(), 1), c.AccentColor);
  if (TSetupCustomPage* page = form_.ActivePage) {
    canvas.setPen(c.HeaderTextColor);
    QFont f("Segoe UI");
    f.setPointSize(11);
    canvas.setFont(f);
    DrawHeaderText(canvas, HeaderTextRect(), page->Title, true);
    f.setPointSize(8);
    canvas.setFont(f);
    DrawHeaderText(canvas, HeaderTextRect(), page->Description, false);
  }
}

// --- TWizardProgressViewInfo ------------------------------------------------

void TWizardProgressViewInfo::Calculate(const QRect& rect) {
  Bounds = rect;
  BarRect = rect.adjusted(0, 2, 0, -2);
  if (form_.Pages.Count() > 2) SegmentWidth = BarRect.width() / (form_.Pages.Count() - 1);
}

void TWizardProgressViewInfo::Draw(QPainter& canvas, TSetupCustomPage* page) {
  const TWizardColors& c = WizardColors();
  canvas.fillRect(Bounds, c.ProgressBackgroundColor);
  const int i = form_.Pages.IndexOf(page);
  if (i < 0) return;
  QRect segment(BarRect.left() + i * SegmentWidth, BarRect.top(), SegmentWidth, BarRect.height());
  QRect dash(segment.left(), segment.top(), 3, segment.height());
  for (int n = segment.width() / 6; n > 0; --n) {
    canvas.fillRect(dash, c.ProgressTickColor);
    dash.translate(6, 0);
  }
  const int done = segment.left() + qeMulDiv(segment.width(), page->GetProgress(), 100);
  canvas.fillRect(QRect(BarRect.left(), segment.top(), done - BarRect.left(), segment.height()), c.ProgressFillColor);
}

// --- TWizardForm ------------------------------------------------------------

TWizardForm::TWizardForm() {
  // A title bar with the system menu and the close box only: the window has
  // one size, so it offers neither minimise, maximise nor full screen.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  LoadDescription(qeReadResource("TWIZARDFORM"));
  bBack = qobject_cast<TQELButton*>(FindControl("bBack"));
  bNext = qobject_cast<TQELButton*>(FindControl("bNext"));
  lbVerInfo = qobject_cast<TQELLabel*>(FindControl("lbVerInfo"));
  if (!bBack || !bNext || !lbVerInfo) throw Exception("The wizard's form description lacks bBack, bNext or lbVerInfo");
  setAttribute(Qt::WA_OpaquePaintEvent);  // paintEvent covers the whole client area
  ProgressViewInfo = std::make_unique<TWizardProgressViewInfo>(*this);
  TaskbarProgress = std::make_unique<TQELAeroPeek>(this);
  FormViewInfo = std::make_unique<TWizardFormViewInfo>(*this);
  lbVerInfo->SetTransparent(true);
  lbVerInfo->SetFontColor(WizardColors().VersionTextColor);
  CurrentSetup->AddNotify(this);
  CreatePages();
  Localize();
  UpdateButtons();
  CenterOnScreen();
  SetActivePage(Pages.First());
}

TWizardForm::~TWizardForm() {
  if (CurrentSetup) {
    CurrentSetup->RunPostInstall();
    CurrentSetup->RemoveNotify(this);
  }
  ActivePage = nullptr;
}

void TWizardForm::CreatePages() {
  auto add = [this](const std::string& className) {
    if (auto create = FindPageClass(className)) Pages.AddPage(create);
  };
  if (!CurrentSetup->HasFlag(sfAuto))
    CurrentSetup->ProductInfo().EnumPageClasses([&](const TSetupPageClass& cls) { add(cls.Name); });
  if (CurrentSetup->Mode() == smUninstall) {
    add("TSetupPageUninstall");
    add("TSetupPageUninstallFinish");
  } else {
    add("TSetupPageInstall");
    add("TSetupPageFinish");
  }
}

std::function<void()> TWizardForm::EventHandler(const std::string& name) {
  if (name == "bNextClick") return [this] { Guarded([this] { bNextClick(); }); };
  if (name == "bBackClick") return [this] { Guarded([this] { bBackClick(); }); };
  if (name == "FormCloseQuery") return [] {};
  return {};
}

void TWizardForm::Guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Exception& e) {
    qeMessageBox(this, e.Message(), windowTitle().toStdString(), MB_ICONERROR);
  }
}

void TWizardForm::bBackClick() {
  if (Pages.CanGoBack(ActivePage)) SetActivePage(Pages.GetPrev(ActivePage));
}

void TWizardForm::bNextClick() {
  if (Pages.CanGoNext(ActivePage)) {
    SetActivePage(Pages.GetNext(ActivePage));
  } else if (ActivePage == Pages.Last()) {
    closingByFinish_ = true;
    close();
  }
}

void TWizardForm::HandleNotify(int code, std::intptr_t data) {
  (void)data;
  switch (code) {
    case inFinished:
      // The question whether to stop has lost its reason: it goes, and the
      // finish page shows.
      if (askingToClose_)
        if (QWidget* question = qeOpenToolkitDialog()) question->close();
      if (CurrentSetup->HasFlag(sfAuto) && !CurrentSetup->HasErrors()) {
        closingByFinish_ = true;
        close();
      } else {
        Guarded([this] { bNextClick(); });
      }
      break;
    case inStateChanged:
      UpdateButtons();
      break;
    case inProgressChanged:
      UpdateProgress();
      break;
    default:
      break;
  }
}

void TWizardForm::SetActivePage(TSetupCustomPage* page) {
  if (page == ActivePage) return;
  if (ActivePage) {
    ActivePage->hide();
    ActivePage = nullptr;
  }
  if (page) {
    ActivePage = page;
    page->setParent(this);
    page->setGeometry(FormViewInfo->PageRect(dynamic_cast<TSetupPageFullScreen*>(page) != nullptr));
    page->lower();  // under the footer's controls
    page->Prepare();
    page->show();
  }
  UpdateButtons();
  // The focus starts on Next on every page, so that Enter goes on; where
  // Next cannot go on yet, on the page's first control (the licence).
  if (bNext->isEnabled()) {
    bNext->setFocus(Qt::OtherFocusReason);
  } else if (page) {
    for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain())
      if (page->isAncestorOf(w) && w->isVisibleTo(page) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
        w->setFocus(Qt::OtherFocusReason);
        break;
      }
  }
  UpdateProgress();
  update();
}

void TWizardForm::UpdateButtons() {
  bBack->setVisible(Pages.CanGoBack(ActivePage));
  bNext->setEnabled(Pages.CanGoNext(ActivePage) || (ActivePage && ActivePage == Pages.Last()));
  TSetupCustomPage* next = ActivePage ? Pages.GetNext(ActivePage) : nullptr;
  std::string key = "bNext";
  if (!next) key = "bFinish";
  else if (dynamic_cast<TSetupPageUninstall*>(next)) key = "bUninstall";
  else if (dynamic_cast<TSetupPageInstall*>(next)) key = "bInstall";
  bNext->setText(QString::fromStdString(CurrentSetup->Resources().GetText("Common", key)));
  if (CurrentSetup->State() == ssFinished) {
    if (CurrentSetup->HasErrors()) TaskbarProgress->SetState(TQELAeroPeek::TState::Error);
    // From now on only bNext ("bFinish") closes the window: the close box
    // stays where it is and its request is ignored (taking it away would
    // mean a new window, which jumps and still shows a box under some
    // window managers).
    closeBoxEnabled_ = false;
  }
  UpdateProgressBounds();
}

void TWizardForm::UpdateProgress() {
  const int value = ActivePage ? Pages.IndexOf(ActivePage) * 100 + ActivePage->GetProgress() : 0;
  const int total = (Pages.Count() - 1) * 100;
  if (value != progressValue_ || total != progressTotal_) {
    progressValue_ = value;
    progressTotal_ = total;
    TaskbarProgress->SetProgress(value, total);
  }
  update();
}

void TWizardForm::UpdateProgressBounds() { ProgressViewInfo->Calculate(FormViewInfo->ProgressRect()); }

void TWizardForm::Localize() {
  const TSetupResources& r = CurrentSetup->Resources();
  // The uninstaller says what it does; a language without its own title for
  // it keeps the common one.
  std::string caption = CurrentSetup->Mode() == smUninstall ? r.GetText("Common", "CaptionUninstall") : "";
  if (caption.empty()) caption = r.GetText("Common", "Caption");
  SetCaption(caption);
  bBack->setText(QString::fromStdString(r.GetText("Common", "bBack")));
  bNext->setText(QString::fromStdString(r.GetText("Common", "bNext")));
  TQELToolkitTexts& texts = qeToolkitTexts();
  texts.Browse = r.GetText("Common", "lBrowse");
  texts.NewFolder = r.GetText("Common", "lNewFolder");
  texts.Cancel = r.GetText("Common", "lCancel");
  texts.Ok = r.GetText("Common", "lOk");
  // Texts the toolkit's dialogs show besides, where the language has them.
  auto set = [&r](std::string& text, const char* key) {
    const std::string t = r.GetText("Common", key);
    if (!t.empty()) text = t;
  };
  set(texts.BrowsePrompt, "lBrowsePrompt");
  set(texts.BrowseFolder, "lBrowseFolder");
  set(texts.NewFolderFailed, "E3");
  set(texts.Yes, "lYes");
  set(texts.No, "lNo");
  set(texts.Abort, "lAbort");
  set(texts.Retry, "lRetry");
  set(texts.Ignore, "lIgnore");
  lbVerInfo->setText(QString::fromStdString(CurrentSetup->ProductInfo().GetFullVersion()));
}

bool TWizardForm::CloseQuery() {
  if (CurrentSetup->State() == ssFinished) {
    // After the run, only the Finish button closes the window.
    return closingByFinish_ || closeBoxEnabled_;
  }
  // The window is gone before anything was changed: nothing to ask.
  if (windowGone_ && CurrentSetup->State() == ssIdle) return true;
  askingToClose_ = true;
  const int answer = qeMessageBox(this, CurrentSetup->Resources().GetText("Common", "QM"),
                                  windowTitle().toStdString(), MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2);
  askingToClose_ = false;
  // A run that ended while the question was open is complete: the window
  // stays on its finish page, whatever the answer.
  if (answer != IDOK || CurrentSetup->State() == ssFinished) return false;
  CurrentSetup->Stop();
  return true;
}

void TWizardForm::WindowDestroyed() {
  // Before the run: the run ends as cancelled, changing nothing.
  if (CurrentSetup->State() == ssIdle) {
    windowGone_ = true;
    close();
    return;
  }
  // During the run a new window asks as the close box does; after it the
  // request is ignored as the close box's is, and the finish page stays.
  RecreateWindow();
  if (CurrentSetup->State() != ssFinished) close();
}

void TWizardForm::DpiChanged() {
  if (FormViewInfo) {
    UpdateProgressBounds();
    update();
  }
}

void TWizardForm::ColorSchemeChanged(int flags) {
  if (!(flags & 1)) return;
  UpdateWizardColors();
  lbVerInfo->SetFontColor(WizardColors().VersionTextColor);
  update();
  if (ActivePage) ActivePage->update();
}

void TWizardForm::paintEvent(QPaintEvent*) {
  QPainter canvas(this);
  canvas.setFont(font());
  FormViewInfo->Draw(canvas);
  ProgressViewInfo->Draw(canvas, ActivePage);
}
