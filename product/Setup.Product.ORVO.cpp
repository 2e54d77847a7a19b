/*
 * Registers the ORVO product with the setup core and answers its questions: where an installation
 * is, whether it can be updated or is portable, and which pages and actions a run has. An
 * installed configuration loaded by LoadInstalledConfig from the destination feeds the version and
 * portability answers. An uninstallation shows only its parameters page.
 */
#include "Setup.Product.ORVO.h"

#include "QEL.Text.h"
#include "QEL.Utils.Common.h"
#include "QEL.Utils.FileSystem.h"
#include "Setup.Core.AppRepo.h"
#include "Setup.Core.h"
#include "Setup.Product.ORVO.Actions.h"

namespace {
// Built during static initialization. The lambda makes a new product info on each call.
const TRegisterProductInfo kRegistration([] { return std::unique_ptr<TSetupProductInfo>(new TProductInfoORVO); });
}

bool FindInstallation(std::string& folder) {
  // Registered installation paths come first, "ORVO" before "ORVO3". Only if neither exists is a
  // running main window asked for its executable's folder.
  if (TSetupAppRepo::GetInstallPath("ORVO", folder) || TSetupAppRepo::GetInstallPath("ORVO3", folder)) return true;
  TQELWindow window = qeFindWindow("TORVOMainForm");
  std::string exe;
  if (window && qeGetWindowProcessFileName(window, exe) && !exe.empty()) {
    folder = qeExtractFilePath(exe);
    return !folder.empty();
  }
  return false;
}

bool CanOfferAddons() {
  // Offered only in an interactive run with the Russian language.
  return !CurrentSetup->HasFlag(sfAuto) && !CurrentSetup->HasFlag(sfSilent) &&
         SameText(CurrentSetup->Resources().LanguageName(), "Russian");
}

std::string TProductInfoORVO::GetDefaultPath() {
  std::string folder;
  if (FindInstallation(folder)) return folder;
  return TSetupProductInfo::GetDefaultPath();
}

bool TProductInfoORVO::CanUpdate() {
  int version = GetInstalledVersion();
  // Versions 3500 through 5499. Without an installed configuration the version is 0 and no update
  // is offered.
  return version >= 3500 && version < 5500;
}

// A missing key counts as a user-mode installation, so no loaded configuration means not portable.
bool TProductInfoORVO::IsInstalledPortable() { return !config_.ReadBool("System", "UserMode", true); }

int TProductInfoORVO::GetInstalledVersion() { return config_.ReadInteger("System", "Version", 0); }

void TProductInfoORVO::LoadInstalledConfig() {
  const std::string dest = CurrentSetup->DestPath();
  std::string file;
  // ORVO.ini wins over the pre-4000 ORVO3.ini when both exist.
  if (qeFileExists(dest + "ORVO.ini")) file = dest + "ORVO.ini";
  else if (qeFileExists(dest + "ORVO3.ini")) file = dest + "ORVO3.ini";
  // Cleared first so values of an earlier destination never remain when neither file exists.
  config_.Clear();
  if (!file.empty()) config_.LoadFromFile(file);
  // Written even when the section is empty, replacing whatever Integration options were set
  // before.
  CurrentSetup->Options().WriteSectionText("Integration", config_.ReadSectionText("Integration"));
}

void TProductInfoORVO::EnumActionClasses(const std::function<void(TSetupActionClass)>& proc) {
  EnumORVOActionClasses(proc);
}

void TProductInfoORVO::EnumPageClasses(const std::function<void(const TSetupPageClass&)>& proc) {
  if (CurrentSetup->Mode() == smUninstall) {
    proc({"TSetupPageUninstallParams"});
    return;
  }
  proc({"TSetupPageWelcome"});
  proc({"TSetupPageLicense"});
  proc({"TSetupPageSetup"});
  if (CanOfferAddons()) proc({"TSetupPageAddons"});
  proc({"TSetupPageIntegration"});
  proc({"TSetupPageReadyToInstall"});
}
