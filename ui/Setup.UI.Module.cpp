// The window module's entry: the one symbol the setup executable looks up.
#include "Setup.Core.Resources.h"
#include "Setup.UI.Application.h"
#include "Setup.UI.Dialogs.Language.h"

namespace {

std::string Select(const TSetupResources& resources) { return SelectLanguage(resources, true); }

const TSetupUserInterface userInterface = {
    kSetupUserInterfaceVersion, InitializeUserInterface, Select, RunWizard, ShowSetupError,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const TSetupUserInterface* SetupUserInterface() {
  return &userInterface;
}
