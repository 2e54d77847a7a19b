// The ORVO media player as this setup's product: how an installed copy is
// found and read, and which pages and actions its runs have.
#pragma once

#include <string>

#include "QEL.FileFormats.INI.h"
#include "Setup.Core.ProductInfo.h"

class TProductInfoORVO : public TSetupProductInfo {
public:
  // The installed folder when one is found, else the base default.
  std::string GetDefaultPath() override;
  // The installed version is at least 3500 and below 5500.
  bool CanUpdate() override;
  // Only an explicit UserMode of 0 in section "System" is portable.
  bool IsInstalledPortable() override;
  // "Version" of section "System", 0 without an installed copy.
  int GetInstalledVersion() override;
  // Reads "ORVO.ini" (else "ORVO3.ini") at the destination and replaces the
  // options' "Integration" section with the installed copy's.
  void LoadInstalledConfig() override;
  void EnumActionClasses(const std::function<void(TSetupActionClass)>& proc) override;
  void EnumPageClasses(const std::function<void(const TSetupPageClass&)>& proc) override;

  const TQELIniFile& Config() const { return config_; }

private:
  TQELIniFile config_;
};

// Where ORVO is installed: the installed-program entries "ORVO", then
// "ORVO3", then the folder of a running "TORVOMainForm" window's program.
bool FindInstallation(std::string& folder);

// Add-ons are offered in interactive runs in Russian only.
bool CanOfferAddons();
