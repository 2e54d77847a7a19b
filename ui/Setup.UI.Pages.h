// The wizard's pages: the page protocol, the ordered page list with its
// navigation rules, the control factories the pages build themselves with,
// the full-screen page with its side image, the wizard's colour scheme, and
// the standard pages.
//
// Pages live on the main thread. A page's texts come from the language
// section named after the page (its class name without "TSetup"); a named
// control's caption is the text under its name.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QEL.UI.Controls.h"
#include "Setup.Core.h"

class TQELIniFile;
class TSetupResources;

// The wizard's colours, set from the toolkit's dark mode by UpdateWizardColors.
struct TWizardColors {
  QColor AccentColor, HeaderBackgroundColor, PageBackgroundColor1, PageBackgroundColor2, HeaderTextColor,
      VersionTextColor, FooterColor1, FooterColor2, ProgressFillColor, ProgressTickColor, ProgressBackgroundColor;
};
const TWizardColors& WizardColors();

// A picture of the setup package; raises the resource error when the package
// has no such file. A file that is no picture gives a null image.
QImage LoadSetupImage(const TSetupResources& resources, const std::string& name);
void UpdateWizardColors();

class TSetupCustomPage : public TQELCustomControl {
  Q_OBJECT
public:
  TSetupCustomPage();
  // "TSetupPageWelcome": the class the page was created as.
  virtual std::string ClassName() const = 0;

  virtual int GetProgress() { return 0; }
  virtual bool CanBack() { return true; }
  virtual bool CanNext() { return true; }
  virtual bool IsAvailable() { return true; }
  virtual void Prepare() {}

  // Asks the wizard to refresh its buttons (notification 5).
  void Changed();

  std::string Description, Title;

protected:
  // Sets the component name from the class name; called once constructed.
  void NameAfterClass();
};

class TSetupPage : public TSetupCustomPage {
  Q_OBJECT
public:
  // Builds the controls (CreateControls); the page list then calls Localize.
  void Construct();
  virtual void CreateControls() {}
  virtual void Localize();

  std::string GetText(const std::string& key) const;
  TSetupResources& Resources() const;
  TQELIniFile& Options() const;

  // Control factories; rect is left, top, width, height at 96 DPI.
  template <typename T>
  T* CreateControl(const QRect& rect, const std::string& name) {
    auto* c = new T(this);
    PlaceControl(c, rect, name);
    return c;
  }
  TQELCheckBox* CreateCheckBox(const QRect& rect, const std::string& name, std::function<void()> onClick);
  TQELRadioBox* CreateRadioBox(const QRect& rect, const std::string& name, std::function<void()> onClick);
  TQELLabel* CreateLabel(const QRect& rect, const std::string& name, bool wordWrap);
  TQELLabel* CreateHeadingLabel(const QRect& rect, const std::string& name);

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  void PlaceControl(QWidget* c, const QRect& rect, const std::string& name);
};

class TSetupPageFullScreen : public TSetupPage {
  Q_OBJECT
public:
  void CreateControls() override;
  QImage Image;
  TQELLabel* L2 = nullptr;
  TQELLabel* L1 = nullptr;

protected:
  void paintEvent(QPaintEvent* e) override;
};

// Owns its pages.
class TSetupPageList {
public:
  using TFactory = std::function<std::unique_ptr<TSetupCustomPage>()>;
  TSetupCustomPage* AddPage(const TFactory& create);
  int Count() const { return int(items_.size()); }
  TSetupCustomPage* Items(int i) const { return items_[size_t(i)].get(); }
  int IndexOf(const TSetupCustomPage* page) const;
  TSetupCustomPage* First() const { return items_.empty() ? nullptr : items_.front().get(); }
  TSetupCustomPage* Last() const { return items_.empty() ? nullptr : items_.back().get(); }
  TSetupCustomPage* GetNext(const TSetupCustomPage* page) const;
  TSetupCustomPage* GetPrev(const TSetupCustomPage* page) const;
  bool CanGoNext(TSetupCustomPage* page) const;
  bool CanGoBack(TSetupCustomPage* page) const;

private:
  std::vector<std::unique_ptr<TSetupCustomPage>> items_;
};

// Page classes by name, registered by the units that define them.
TSetupPageList::TFactory FindPageClass(const std::string& className);
struct TRegisterPageClass {
  TRegisterPageClass(const char* className, TSetupPageList::TFactory create);
};
// Creates a page of class T: constructed, named, controls built, localised.
template <typename T>
std::unique_ptr<TSetupCustomPage> CreatePage() {
  auto page = std::make_unique<T>();
  page->Construct();
  page->Localize();
  return page;
}
#define SETUP_PAGE_CLASS(T) \
  std::string ClassName() const override { return #T; }

// --- Standard pages ---------------------------------------------------------

class TSetupPageWelcome : public TSetupPageFullScreen {
  Q_OBJECT
public:
  SETUP_PAGE_CLASS(TSetupPageWelcome)
};

class TQELRichViewer;

// The licence in a viewer over an acceptance box that gates Next.
class TSetupPageLicense : public TSetupPage {
  Q_OBJECT
public:
  SETUP_PAGE_CLASS(TSetupPageLicense)
  void CreateControls() override;
  bool CanBack() override { return false; }
  bool CanNext() override;
  void Prepare() override;
  TQELCheckBox* L1 = nullptr;
  TQELRichViewer* Viewer = nullptr;

protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
};

// What the run will do, rebuilt on every entry.
class TSetupPageReadyToInstall : public TSetupPage {
  Q_OBJECT
public:
  SETUP_PAGE_CLASS(TSetupPageReadyToInstall)
  void CreateControls() override;
  void Prepare() override;
  TQELRichViewer* Viewer = nullptr;

protected:
  void resizeEvent(QResizeEvent* e) override;
};

class TSetupPageInstall : public TSetupPage, public IInstallerNotify {
  Q_OBJECT
public:
  SETUP_PAGE_CLASS(TSetupPageInstall)
  TSetupPageInstall();
  ~TSetupPageInstall() override;
  void CreateControls() override;
  int GetProgress() override;
  bool CanBack() override { return false; }
  bool CanNext() override { return finished_; }
  void Prepare() override;
  void HandleNotify(int code, std::intptr_t data) override;

  TQELLabel* Status = nullptr;
  TQELProgressBar* CurrentBar = nullptr;
  TQELProgressBar* OverallBar = nullptr;

private:
  bool finished_ = false;
};

class TSetupPageUninstall : public TSetupPageInstall {
  Q_OBJECT
public:
  SETUP_PAGE_CLASS(TSetupPageUninstall)
};

class TSetupPageCustomFinish : public TSetupPageFullScreen {
  Q_OBJECT
public:
  void CreateControls() override;
  bool CanBack() override { return false; }
  void Prepare() override;
  TQELMemo* ErrorMemo = nullptr;

protected:
  // Lays out the body text and the error list for the page's size: with
  // errors, the headline, then the list, then the closing text under it,
  // above the page's footer.
  virtual void PlaceControls();
  // What the page keeps at its bottom, below the closing text.
  virtual int FooterHeight();
  void resizeEvent(QResizeEvent* e) override;
};

class TSetupPageFinish : public TSetupPageCustomFinish {
  Q_OBJECT
public:
  SETUP_PAGE_CLASS(TSetupPageFinish)
  void CreateControls() override;
  void Prepare() override;
  void SaveRunChoices();
  TQELLabel* L3 = nullptr;
  std::vector<TQELCheckBox*> RunBoxes;

protected:
  void PlaceControls() override;
  int FooterHeight() override;
};

class TSetupPageUninstallFinish : public TSetupPageCustomFinish {
  Q_OBJECT
public:
  SETUP_PAGE_CLASS(TSetupPageUninstallFinish)
};
