#include "Setup.UI.Dialogs.Language.h"

#include "Setup.Core.Resources.h"
#include "Setup.Core.h"

TSetupLanguageDialog::TSetupLanguageDialog(const TSetupResources& resources) : resources_(resources) {
  Populate();
}

void TSetupLanguageDialog::EnumLanguages(const std::function<void(const TQELIniFile&, int)>& add) {
  EnumSetupLanguages(resources_, add);
}

std::string SelectLanguage(const TSetupResources& resources, bool show) {
  TSetupLanguageDialog dialog(resources);
  if (show) dialog.ShowModal();
  // The product package is decoded while the dialog shows: one found
  // damaged meanwhile ends the run here, before the wizard.
  if (CurrentSetup)
    if (std::exception_ptr error = CurrentSetup->Resources().ProductError()) std::rethrow_exception(error);
  const int i = dialog.SelectedIndex();
  return i < 0 ? "English.lng" : resources.Languages().Strings(i);
}
