#include "Setup.Core.Resources.h"

#include "Setup.Core.Errors.h"

std::unique_ptr<TSetupResources> TSetupResources::Open() {
  // This executable carries no packages of its own.
  throw EInstallerGeneralError("Setup is malformed");
}
