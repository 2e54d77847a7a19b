// The toolkit's form: a top-level window laid out at 96 DPI, with a dark and
// a light mode that follow the desktop, hooks for scale and scheme changes,
// a close query, and controls created from a form description.
//
// Form descriptions are INI texts (see docs/ui.md): the first section
// describes the form, every further section one control, named by the
// section, in creation order:
//   [WizardForm]            Class, ClientWidth, ClientHeight, Caption,
//                           OnCloseQuery (a handler name)
//   [bNext]                 Class (a toolkit class), Left, Top, Width,
//                           Height, Anchors (akLeft,akTop,akRight,akBottom),
//                           TabOrder, Caption, Default (True/False),
//                           OnClick (a handler name)
// Handlers are the form's: EventHandler(name) gives them by name.
#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Whether the toolkit draws in dark mode now (the desktop's colour scheme,
// unless overridden).
bool qeDarkMode();

class TQELForm : public QWidget {
  Q_OBJECT
public:
  explicit TQELForm(QWidget* parent = nullptr);
  ~TQELForm() override;

  // The DPI layout rectangles are given at. Qt scales logical pixels to the
  // screen, so this is 96; DevicePPI is what the screen has.
  int CurrentPPI() const { return 96; }
  int DevicePPI() const;

  // Creates the form's size and controls from a description. Raises
  // Exception ("Form description, line N: ...") on a description it cannot
  // use; controls made before the fault stay.
  void LoadDescription(std::string_view text);
  // The control of that component name made by LoadDescription, or null.
  QWidget* FindControl(const std::string& name) const;

  // Sets a fixed client size (the form cannot be resized).
  void SetFixedClientSize(int width, int height);
  // Centres the form on its screen.
  void CenterOnScreen();
  // Sets the caption.
  void SetCaption(const std::string& caption);

protected:
  // A handler named in the description ("bNextClick"); empty when the form
  // has none of that name, which the description refuses.
  virtual std::function<void()> EventHandler(const std::string& name);
  // Whether the form may close now (its close query). Default: yes.
  virtual bool CloseQuery() { return true; }
  // The screen's scale changed.
  virtual void DpiChanged() {}
public:
  // The form's window was destroyed from outside (not by the program): by
  // default a new window takes its place and the form is asked to close, as
  // if its close box had been pressed.
  virtual void WindowDestroyed();
  // Gives the form a new window in place of the current one (which may be
  // gone), at the same position, shown when the form was.
  void RecreateWindow();
  // The colour scheme changed; flags 1: dark or light mode.
  virtual void ColorSchemeChanged(int flags) { (void)flags; }

protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

private:
  struct TAnchored {
    QWidget* control;
    bool left, top, right, bottom;
    QRect at;      // as described
    QSize formAt;  // the form's size then
  };
  std::map<std::string, QWidget*> named_;
  std::vector<TAnchored> anchored_;
};

// For tests and the environment (SETUP_COLOR_SCHEME=dark|light): forces the
// mode; a change reaches every form's ColorSchemeChanged.
void qeSetDarkModeOverride(int mode);  // -1: follow the desktop, 0 light, 1 dark

// Installs what runs first when the mode changes (through the override or the
// desktop), before any form's ColorSchemeChanged: the skin of the new mode is
// applied here. Replaces the hook installed before.
void qeSetBeforeColorSchemeChange(std::function<void()> hook);
