// ORVO's own wizard pages: where and how to install (normal, portable or an
// update, with a backup), the add-ons offered in Russian, the shortcuts and
// system integration, and what else an uninstallation removes.
//
// Choices go into the run: the run flags (Portable, Update, NoBackup) through
// TSetup, which applies its own rules after every change, and booleans in the
// run's option INI that the actions read. Pages are created from the product
// information's page list by class name.
#pragma once

#include <QImage>

#include <memory>
#include <string>
#include <vector>

#include "QEL.UI.FormattedLabel.h"
#include "Setup.UI.Pages.h"

class TQELStringList;

class TSetupPageSetup : public TSetupPage {
  Q_OBJECT
public:
  SETUP_PAGE_CLASS(TSetupPageSetup)
  void CreateControls() override;
  // The destination is set and usable (a typed folder name that cannot be a
  // destination keeps Next disabled until it is corrected).
  bool CanNext() override;
  void Prepare() override { Refresh(); }

  // Makes path the destination unless it already is, then refreshes.
  void SetPath(const std::string& path);
  void Refresh();

  TQELEdit* PathEdit = nullptr;
  TQELCheckBox* CB4 = nullptr;  // back up the previous installation
  TQELCheckBox* CB1 = nullptr;  // update the installed copy
  TQELRadioBox* CB2 = nullptr;  // normal installation
  TQELRadioBox* CB3 = nullptr;  // portable installation
  std::vector<TQELValidationLabel*> Warnings;
  TQELLabel* SpaceLabel = nullptr;  // room needed and free, once known

protected:
  void resizeEvent(QResizeEvent* e) override;

private:
  void PathChanged();
  void BrowseClick();
  void OptionsClick();
  void KindClick();
  void UpdateOptions();
  void UpdateKind();
  void UpdateWarnings();
  void UpdateSpace();
  void AddWarning(const std::string& text);
  void PlaceWarnings();
  bool OtherInstallation();

  bool editing_ = false;      // the user is typing: the edit keeps its text
  bool settingText_ = false;  // the page sets the edit's text
  std::string pathError_;     // why the typed text is not the destination
};

class TSetupPageAddons : public TSetupPage {
  Q_OBJECT
public:
  SETUP_PAGE_CLASS(TSetupPageAddons)
  TSetupPageAddons();
  ~TSetupPageAddons() override;
  void CreateControls() override;
  void Localize() override;
  void Prepare() override;
  void SaveAddonChoices();

  TQELCheckBox* CB2 = nullptr;
  TQELCheckBox* CB3 = nullptr;
  TQELCheckBox* CB1 = nullptr;
  TQELFormattedLabel* FirstText = nullptr;
  TQELFormattedLabel* SecondText = nullptr;

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  std::unique_ptr<TQELStringList> texts_;
  QImage image_;
};

class TSetupPageIntegration : public TSetupPage {
  Q_OBJECT
public:
  SETUP_PAGE_CLASS(TSetupPageIntegration)
  void CreateControls() override;
  bool IsAvailable() override;
  void Prepare() override;
  void SaveIntegrationChoices();

  TQELCheckBox* CB1 = nullptr;  // desktop shortcut
  TQELCheckBox* CB2 = nullptr;  // applications menu
  TQELCheckBox* CB3 = nullptr;  // file associations
  TQELCheckBox* CB4 = nullptr;  // register as a media player
  TQELCheckBox* CB5 = nullptr;  // context menu
};

class TSetupPageUninstallParams : public TSetupPage {
  Q_OBJECT
public:
  SETUP_PAGE_CLASS(TSetupPageUninstallParams)
  void CreateControls() override;
  void Prepare() override;
  void SaveUninstallChoices();

  TQELCheckBox* CB1 = nullptr;  // remove the backups
  TQELCheckBox* CB2 = nullptr;  // remove the user's content
};
