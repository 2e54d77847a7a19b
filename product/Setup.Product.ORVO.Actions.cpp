#include "Setup.Product.ORVO.Actions.h"

#include "QEL.Utils.Common.h"
#include "Setup.Core.Extract.h"
#include "Setup.Core.h"
#include "Setup.Core.Thread.h"
#include "Setup.Product.ORVO.Actions.Close.h"
#include "Setup.Product.ORVO.Actions.Config.h"
#include "Setup.Product.ORVO.Actions.Prepare.h"
#include "Setup.Product.ORVO.Actions.Shortcuts.h"
#include "Setup.Product.ORVO.Actions.Uninstall.h"
#include "Setup.Product.ORVO.h"

// The run's actions, in the order the worker runs them and the summary lists
// them. Actions not built yet are named where they belong.
void EnumORVOActionClasses(const std::function<void(TSetupActionClass)>& proc) {
  // Every run first closes the product's running windows.
  proc(ActionClassOf<TSetupActionCloseApplications>());
  if (CurrentSetup->Mode() == smUninstall) {
    // An uninstallation: what was registered outside the folder, then the files.
    proc(ActionClassOf<TSetupActionUninstallIntegration>());
    proc(ActionClassOf<TSetupActionUninstallFiles>());
    return;
  }
  // An installation: the backup and clean-up of the previous installation,
  // then the add-on when it is offered.
  proc(ActionClassOf<TSetupActionPrepare>());
  if (CanOfferAddons()) proc(ActionClassOf<TSetupActionAddonsInstall>());
  proc(ActionClassOf<TSetupActionExtract>());  // also writes the uninstaller
  proc(ActionClassOf<TSetupActionConfig>());
  if (!CurrentSetup->HasFlag(sfUpdate)) {
    if (!CurrentSetup->HasFlag(sfPortable)) proc(ActionClassOf<TSetupActionIntegrate>());
    proc(ActionClassOf<TSetupActionShortcuts>());
  }
  if (qeIsWinVersionOrLater(10, 0)) proc(ActionClassOf<TSetupActionUpdateShellCache>());
}
