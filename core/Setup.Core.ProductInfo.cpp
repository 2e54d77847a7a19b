/*
 * Implements the script-backed half of the product information. Each getter reads a setting from
 * the setup script held by CurrentSetup's resources, fresh on every call. The default folders and
 * version texts are built from those settings and from the derived class's GetInstalledVersion.
 */
#include "Setup.Core.ProductInfo.h"

#include "QEL.SysUtils.h"
#include "QEL.Utils.FileSystem.h"
#include "QEL.Utils.Shell.h"
#include "Setup.Core.h"

// Stays null until a product unit's TRegisterProductInfo assigns it during program load.
TSetupProductInfoClass ProductInfoClass = nullptr;

const TSetupScript& TSetupProductInfo::Script() const { return CurrentSetup->Resources().Script(); }

std::string TSetupProductInfo::GetDefaultPath() {
  // Inherits GetName's exception, so a script without a product name yields no path.
  return qeIncludeTrailingPathDelimiter(CurrentSetup->Resources().ProgramsPath() + GetName());
}

std::string TSetupProductInfo::GetDefaultPortablePath() {
  return qeIncludeTrailingPathDelimiter(qeIncludeTrailingPathDelimiter(qeShellGetFolder(CSIDL_DESKTOP)) + GetName());
}

std::string TSetupProductInfo::GetHomePage() { return Script().GetSetting("HomePage"); }

std::string TSetupProductInfo::GetName() {
  std::string name = Script().GetSetting("ProductName");
  // Raising here stops every path and text built from the name from silently losing it.
  if (name.empty()) throw EInstallerGeneralError("TSetupProductInfo.GetName");
  return name;
}

std::string TSetupProductInfo::GetPublisher() { return Script().GetSetting("Publisher"); }

std::string TSetupProductInfo::GetVersion() { return Script().GetSetting("ProductVersion"); }

int TSetupProductInfo::GetVersionId() { return StrToIntDef(Script().GetSetting("ProductVersionId"), 0); }

std::string TSetupProductInfo::GetFullVersion() { return GetVersion() + ", " + Script().GetSetting("BuildDate"); }

std::string TSetupProductInfo::GetVersionNo() { return Script().GetSetting("ProductVersionNo"); }

std::string VersionText(int version) {
  // The last digit is dropped: 12345 gives 12 and 345/10 = 34, so "12.34".
  return Format("%d.%.2d", version / 1000, (version % 1000) / 10);
}

std::string TSetupProductInfo::GetInstalledVersionText() { return VersionText(GetInstalledVersion()); }
