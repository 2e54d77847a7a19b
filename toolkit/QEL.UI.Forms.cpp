/*
 * Implements the toolkit form and the process-wide machinery around it. The machinery is a
 * registry of live forms that learns of dark and light scheme changes, an X11 native-event filter
 * that recovers from windows destroyed outside the program, and a loader that builds a form's
 * controls from an INI description. Each TQELForm adds itself to Forms() when constructed and
 * removes itself when destroyed. Its constructor makes sure the desktop connection and the destroy
 * watch exist, once per process. An override, read lazily from SETUP_COLOR_SCHEME or set by
 * qeSetDarkModeOverride, wins over the desktop's mode. LoadDescription records each control's
 * described rectangle and anchors, which resizeEvent replays against the form's current size.
 */
#include "QEL.UI.Forms.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QPointer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "QEL.FileFormats.INI.h"
#include "QEL.SysUtils.h"
#include "QEL.Text.h"
#include "QEL.UI.Controls.h"
#include "QEL.Theme.h"

namespace {

// Holds 1 for dark, 0 for light and -1 for following the desktop once read; -2 only marks that the
// environment has not been consulted yet.
int darkOverride = -2;  // -2: not read from the environment yet
// A function-local static, so the list exists before any form's constructor runs, whatever the
// static initialisation order; it holds non-owning pointers.
std::vector<TQELForm*>& Forms() {
  static std::vector<TQELForm*> forms;
  return forms;
}

// Reads SETUP_COLOR_SCHEME only on the first call: exactly "dark" gives 1, exactly "light" gives
// 0, anything else or an unset variable gives -1. Later calls return the cached value, including
// one stored by qeSetDarkModeOverride.
int Override() {
  if (darkOverride == -2) {
    const char* v = std::getenv("SETUP_COLOR_SCHEME");
    const std::string s = v ? v : "";
    darkOverride = s == "dark" ? 1 : s == "light" ? 0 : -1;
  }
  return darkOverride;
}

// Splits at every separator and keeps empty pieces: "a,,b" gives "a", "" and "b", and an empty
// string gives one empty piece.
std::vector<std::string> Split(const std::string& s, char by) {
  std::vector<std::string> parts(1);
  for (char c : s)
    if (c == by) parts.emplace_back();
    else parts.back() += c;
  return parts;
}

std::function<void()>& BeforeSchemeChange() {
  static std::function<void()> hook;
  return hook;
}

// The mode changed: the hook first (it re-applies the skin), then the forms.
void SchemeChanged() {
  if (BeforeSchemeChange()) BeforeSchemeChange()();
  // Walks a copy of the registry, since a form's handler may create or destroy forms while the
  // loop runs.
  for (TQELForm* f : std::vector<TQELForm*>(Forms())) f->ColorSchemeChanged(1);
}

// One connection to the desktop's changes, so that the hook runs before any
// form hears of them.
void ConnectDesktop() {
  // The static initialiser makes the connection exactly once, however many forms and hook installs
  // call this. A desktop change is ignored while an override is in force (Override() is 0 or 1).
  static const bool connected = [] {
    QObject::connect(&TQELTheme::Instance(), &TQELTheme::DarkModeChanged, &TQELTheme::Instance(), [](bool) {
      if (Override() < 0) SchemeChanged();
    });
    return true;
  }();
  (void)connected;
}

// Watches the X server's events for top-level windows destroyed from outside
// (a window manager's "destroy", xdotool windowclose, xkill on the window
// alone): Qt keeps such a widget "visible" with no window behind it, and a
// modal loop waiting on it would wait forever. A destroyed form gets
// WindowDestroyed; any other window (a message box, a dialog) is closed.
class TDestroyWatch : public QAbstractNativeEventFilter {
public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    // Only XCB events are inspected, and the filter returns false in every case, so Qt still
    // handles each event itself.
    if (type != "xcb_generic_event_t" || !message) return false;
    const auto* bytes = static_cast<const unsigned char*>(message);
    constexpr unsigned char kDestroyNotify = 17;
    // The high bit of the response type marks an event sent by another client; masking it treats
    // such a DestroyNotify like one from the server.
    if ((bytes[0] & 0x7f) != kDestroyNotify) return false;
    std::uint32_t window = 0;
    std::memcpy(&window, bytes + 8, sizeof window);  // xcb_destroy_notify_event_t: type, pad, sequence, event, window
    for (QWidget* w : QApplication::topLevelWidgets()) {
      // Matches on the native window id; widgets without a native window, and those already
      // hidden, are skipped.
      if (!w->internalWinId() || std::uint32_t(w->internalWinId()) != window || !w->isVisible()) continue;
      // QPointer becomes null if the widget is deleted before the queued call runs, which the
      // lambda checks first.
      QPointer<QWidget> gone(w);
      // Later, outside Qt's own handling of the event.
      QMetaObject::invokeMethod(
          qApp,
          [gone] {
            if (!gone) return;
            if (auto* form = qobject_cast<TQELForm*>(gone.data())) form->WindowDestroyed();
            else if (auto* dialog = qobject_cast<QDialog*>(gone.data())) dialog->reject();
            else gone->close();
          },
          Qt::QueuedConnection);
    }
    return false;
  }
};

void WatchDestroyedWindows() {
  static TDestroyWatch* watch = nullptr;
  // Installs the filter at most once per process, and only once a QApplication exists; the filter
  // object is never deleted.
  if (watch || !qApp) return;
  watch = new TDestroyWatch;
  qApp->installNativeEventFilter(watch);
}

// The number is the INI section index: 0 is the form's own section, and 1 onward are the controls
// in description order.
[[noreturn]] void Fault(int line, const std::string& what) {
  throw Exception(Format("Form description, section %d: %s", line, what));
}

}  // namespace

// An override of 0 or 1 decides alone; -1 defers to the theme's report of the desktop.
bool qeDarkMode() {
  const int o = Override();
  if (o >= 0) return o == 1;
  return TQELTheme::Instance().DarkMode();
}

void qeSetDarkModeOverride(int mode) {
  const bool before = qeDarkMode();
  // Makes sure the environment has been read, so a later lazy read cannot replace the value stored
  // next.
  Override();
  // Any negative mode means follow the desktop and any positive one means dark.
  darkOverride = mode < 0 ? -1 : mode > 0 ? 1 : 0;
  // Notifies only when the effective mode flips: forcing dark while the desktop is already dark
  // notifies no one.
  if (qeDarkMode() != before) SchemeChanged();
}

void qeSetBeforeColorSchemeChange(std::function<void()> hook) {
  BeforeSchemeChange() = std::move(hook);
  // Also connects to the desktop, so the hook runs on desktop changes even before any form exists.
  ConnectDesktop();
}

// Qt::Window makes the form a top-level window even when it is given a parent.
TQELForm::TQELForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  Forms().push_back(this);
  ConnectDesktop();
  WatchDestroyedWindows();
}

void TQELForm::WindowDestroyed() {
  RecreateWindow();
  close();
}

void TQELForm::RecreateWindow() {
  // The widget still holds the id of the window that is gone: a new one
  // takes its place at the same spot.
  const QPoint at = pos();
  const bool wasVisible = isVisible();
  // Drops the native window and those of the children; create() then gives the same widget a new
  // native window.
  destroy(true, true);
  create();
  move(at);
  if (wasVisible) {
    // Qt still flags the widget visible, so show() alone would do nothing; resetting the state
    // flags makes it map the new window.
    setAttribute(Qt::WA_WState_Visible, false);
    setAttribute(Qt::WA_WState_Hidden, true);
    show();
  }
}

TQELForm::~TQELForm() {
  auto& forms = Forms();
  // Erases every entry for this form, so the scheme broadcast no longer reaches it.
  forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
}

// 96 logical DPI times the device pixel ratio: a ratio of 1.5 gives 144.
int TQELForm::DevicePPI() const { return qRound(96 * devicePixelRatioF()); }

void TQELForm::SetFixedClientSize(int width, int height) { setFixedSize(width, height); }

void TQELForm::CenterOnScreen() {
  // Uses the form's own screen, or the primary screen while it has none. It centres within the
  // available geometry: a 400-wide form on a 1920-wide area starting at x=0 lands at x=760.
  if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
    const QRect r = s->availableGeometry();
    move(r.x() + (r.width() - width()) / 2, r.y() + (r.height() - height()) / 2);
  }
}

void TQELForm::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

QWidget* TQELForm::FindControl(const std::string& name) const {
  auto it = named_.find(name);
  return it == named_.end() ? nullptr : it->second;
}

// The base class knows no handlers, so any non-empty handler name in a description faults unless a
// subclass overrides this.
std::function<void()> TQELForm::EventHandler(const std::string&) { return {}; }

void TQELForm::LoadDescription(std::string_view text) {
  TQELIniFile ini;
  ini.LoadFromString(text);
  // Faults when the INI reader finds no section. Controls made before a later fault stay children
  // of the form and stay in named_.
  if (ini.SectionCount() == 0) Fault(0, "no form is described");
  // Reads an integer key: a missing key gives the default, and a value that is not an integer
  // within lo..hi after trimming faults. Width "120" passes in 0..10000, while "-5" for Width
  // faults.
  auto number = [&](int section, const std::string& name, const char* key, int def, int lo, int hi) {
    std::string v;
    if (!ini.TryReadString(name, key, v)) return def;
    int n = 0;
    if (!TryStrToInt(Trim(v), n) || n < lo || n > hi)
      Fault(section, Format("%s of \"%s\" is not a number from %d to %d", key, name, lo, hi));
    return n;
  };
  // A yes/no property: True or False (any letter case), as the description
  // writes it, or 1 and 0.
  auto boolean = [&](int section, const std::string& name, const char* key, bool def) {
    std::string v;
    if (!ini.TryReadString(name, key, v)) return def;
    const std::string t = Trim(v);
    if (SameText(t, "True") || t == "1") return true;
    if (SameText(t, "False") || t == "0") return false;
    // Fault never returns, so the lambda has no path that ends without a value.
    Fault(section, Format("%s of \"%s\" is neither True nor False", key, name));
  };
  // A missing or blank name gives an empty function; a name EventHandler cannot supply faults.
  auto handler = [&](int section, const std::string& name, const char* key) -> std::function<void()> {
    const std::string h = Trim(ini.ReadString(name, key));
    if (h.empty()) return {};
    auto fn = EventHandler(h);
    if (!fn) Fault(section, Format("the form has no handler \"%s\" (%s of \"%s\")", h, key, name));
    return fn;
  };

  // Section 0 always describes the form itself, whatever its name.
  const std::string formName = ini.SectionNames(0);
  qeSetComponentName(this, formName);
  // A missing size keeps the widget's current width or height.
  const int w = number(0, formName, "ClientWidth", width(), 1, 10000);
  const int h = number(0, formName, "ClientHeight", height(), 1, 10000);
  SetFixedClientSize(w, h);
  std::string caption;
  if (ini.TryReadString(formName, "Caption", caption)) SetCaption(caption);
  // The handler is only checked to exist here; the returned function is discarded.
  handler(0, formName, "OnCloseQuery");  // the form's CloseQuery; checked, called by closeEvent

  std::vector<std::pair<int, QWidget*>> tabOrder;
  for (int i = 1; i < ini.SectionCount(); ++i) {
    const std::string name = ini.SectionNames(i);
    // named_ is keyed by section name, so a repeated name faults instead of replacing the earlier
    // control.
    if (named_.count(name)) Fault(i, Format("\"%s\" is described twice", name));
    const std::string cls = Trim(ini.ReadString(name, "Class"));
    QWidget* c = qeCreateControl(cls, this);
    if (!c) Fault(i, Format("\"%s\" has the unknown class \"%s\"", name, cls));
    qeSetComponentName(c, name);
    named_[name] = c;
    // The defaults are a 75 by 25 rectangle at the origin; positions may be negative and sizes may
    // be zero.
    const QRect r(number(i, name, "Left", 0, -10000, 10000), number(i, name, "Top", 0, -10000, 10000),
                  number(i, name, "Width", 75, 0, 10000), number(i, name, "Height", 25, 0, 10000));
    c->setGeometry(r);
    std::string v;
    if (ini.TryReadString(name, "Caption", v)) qeSetCaption(c, v);
    if (auto* b = qobject_cast<TQELButton*>(c)) {
      b->setDefault(boolean(i, name, "Default", false));
      // Only the described Default flag makes a button default; with autoDefault off, a button
      // does not become the default by taking the focus.
      b->setAutoDefault(false);
      b->OnClick = handler(i, name, "OnClick");
    }
    // -1, the default, leaves the control out of the explicit tab chain.
    const int tab = number(i, name, "TabOrder", -1, -1, 10000);
    if (tab >= 0) tabOrder.emplace_back(tab, c);
    std::string anchors = "akLeft,akTop";
    ini.TryReadString(name, "Anchors", anchors);
    // Stores the described rectangle together with the described form size w by h, which
    // resizeEvent measures growth from.
    TAnchored a{c, false, false, false, false, r, QSize(w, h)};
    for (const std::string& part : Split(anchors, ',')) {
      const std::string p = Trim(part);
      if (p == "akLeft") a.left = true;
      else if (p == "akTop") a.top = true;
      else if (p == "akRight") a.right = true;
      else if (p == "akBottom") a.bottom = true;
      else if (!p.empty()) Fault(i, Format("\"%s\" has the unknown anchor \"%s\"", name, p));
    }
    anchored_.push_back(a);
    c->show();
  }
  // The sort is stable, so controls with equal TabOrder keep description order; consecutive pairs
  // are then chained with setTabOrder.
  std::stable_sort(tabOrder.begin(), tabOrder.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (size_t i = 1; i < tabOrder.size(); ++i) setTabOrder(tabOrder[i - 1].second, tabOrder[i].second);
}

void TQELForm::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  for (const TAnchored& a : anchored_) {
    const int dx = width() - a.formAt.width(), dy = height() - a.formAt.height();
    QRect r = a.at;
    // With both left and right anchors the control stretches by the width change; with right alone
    // it moves; otherwise it stays. For example, a control at x=10 in a 400-wide description,
    // anchored right only, moves to x=110 when the form is 500 wide.
    if (a.right && a.left) r.setWidth(r.width() + dx);
    else if (a.right) r.moveLeft(r.left() + dx);
    if (a.bottom && a.top) r.setHeight(r.height() + dy);
    else if (a.bottom) r.moveTop(r.top() + dy);
    a.control->setGeometry(r);
  }
}

bool TQELForm::event(QEvent* e) {
  if (e->type() == QEvent::ScreenChangeInternal) {
    // Qt finishes moving to the new screen first, so DpiChanged sees the new device pixel ratio.
    const bool r = QWidget::event(e);
    DpiChanged();
    return r;
  }
  return QWidget::event(e);
}

void TQELForm::closeEvent(QCloseEvent* e) {
  if (CloseQuery()) e->accept();
  else e->ignore();
}

void TQELForm::keyPressEvent(QKeyEvent* e) {
  // Escape does not close a form.
  if (e->key() == Qt::Key_Escape) {
    e->accept();
    return;
  }
  // Return presses the focused button, else the form's default button.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == Qt::NoModifier) {
    // The focused widget counts only if it is a push button; otherwise the last visible, enabled
    // default button found is used.
    QPushButton* target = qobject_cast<QPushButton*>(focusWidget());
    if (!target)
      for (QPushButton* b : findChildren<QPushButton*>())
        if (b->isDefault() && b->isVisible() && b->isEnabled()) target = b;
    // A focused button that is hidden or disabled is not replaced by the default button; the key
    // then goes to the normal handling.
    if (target && target->isVisible() && target->isEnabled()) {
      target->click();
      e->accept();
      return;
    }
  }
  QWidget::keyPressEvent(e);
}
