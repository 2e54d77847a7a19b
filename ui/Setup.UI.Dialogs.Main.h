// The wizard window: one page at a time between a painted header with a step
// strip and a footer with Back and Next; follows the run's notifications.
#pragma once

#include <memory>

#include "QEL.AeroPeek.h"
#include "QEL.UI.Controls.h"
#include "QEL.UI.Forms.h"
#include "Setup.Core.h"
#include "Setup.UI.Pages.h"

class TWizardForm;

// Geometry and painting of the header and the footer.
class TWizardFormViewInfo {
public:
  explicit TWizardFormViewInfo(TWizardForm& form);
  QRect HeaderRect() const;
  QRect ProgressRect() const;
  QRect FooterRect() const;
  QRect PageRect(bool fullScreen) const;
  QRect HeaderTextRect() const;
  void Draw(QPainter& canvas);
  QImage HeaderImage, HeaderImageDark;

private:
  TWizardForm& form_;
};

// Geometry and painting of the step strip.
class TWizardProgressViewInfo {
public:
  explicit TWizardProgressViewInfo(TWizardForm& form) : form_(form) {}
  void Calculate(const QRect& rect);
  void Draw(QPainter& canvas, TSetupCustomPage* page);
  QRect Bounds, BarRect;
  int SegmentWidth = 0;

private:
  TWizardForm& form_;
};

class TWizardForm : public TQELForm, public IInstallerNotify {
  Q_OBJECT
public:
  TWizardForm();
  ~TWizardForm() override;

  void bBackClick();
  void bNextClick();
  void HandleNotify(int code, std::intptr_t data) override;
  void SetActivePage(TSetupCustomPage* page);
  void UpdateButtons();
  void UpdateProgress();
  void UpdateProgressBounds();
  void Localize();
  void ColorSchemeChanged(int flags) override;
  // Destroyed from outside: before the run the wizard closes (the run ends
  // as cancelled); during it a new window asks whether to stop; after it the
  // finish page shows again.
  void WindowDestroyed() override;

  TQELButton* bBack = nullptr;
  TQELButton* bNext = nullptr;
  TQELLabel* lbVerInfo = nullptr;
  TSetupCustomPage* ActivePage = nullptr;
  TSetupPageList Pages;
  std::unique_ptr<TWizardProgressViewInfo> ProgressViewInfo;
  std::unique_ptr<TQELAeroPeek> TaskbarProgress;
  std::unique_ptr<TWizardFormViewInfo> FormViewInfo;

  // Whether the Close box of the title bar still closes the window.
  bool CloseBoxEnabled() const { return closeBoxEnabled_; }
  // The value and total last given to the taskbar.
  int ProgressValue() const { return progressValue_; }
  int ProgressTotal() const { return progressTotal_; }

protected:
  std::function<void()> EventHandler(const std::string& name) override;
  bool CloseQuery() override;
  void DpiChanged() override;
  void paintEvent(QPaintEvent* e) override;

private:
  void CreatePages();
  // Runs a button's work; an exception shows in the error box.
  void Guarded(const std::function<void()>& fn);
  bool closeBoxEnabled_ = true;
  bool closingByFinish_ = false;
  bool askingToClose_ = false;  // the question whether to stop is open
  bool windowGone_ = false;     // the window was destroyed from outside
  int progressValue_ = -1, progressTotal_ = -1;
};
