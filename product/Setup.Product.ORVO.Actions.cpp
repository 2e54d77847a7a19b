#include "Setup.Product.ORVO.Actions.h"

#include "Setup.Core.Extract.h"
#include "Setup.Core.h"
#include "Setup.Core.Thread.h"
#include "Setup.Product.ORVO.Actions.Prepare.h"

// The run's actions, in the order the worker runs them and the summary lists
// them. Actions not built yet are named where they belong.
void EnumORVOActionClasses(const std::function<void(TSetupActionClass)>& proc) {
  // Every run first closes the product's running windows
  // (TSetupActionCloseApplications).
  if (CurrentSetup->Mode() == smUninstall) {
    // An uninstallation: TSetupActionUninstallIntegration, then
    // TSetupActionUninstallFiles.
    return;
  }
  // An installation: first the backup and clean-up of the previous one,
  proc(ActionClassOf<TSetupActionPrepare>());
  // then TSetupActionAddonsInstall when CanOfferAddons().
  proc(ActionClassOf<TSetupActionExtract>());  // also writes the uninstaller
  // Then TSetupActionConfig; unless the run is an update,
  // TSetupActionIntegrate when it is not portable, and TSetupActionShortcuts;
  // last TSetupActionUpdateShellCache on system version 10.0 and later.
}
