#include "Setup.UI.Dialogs.Language.h"

#include "Setup.Core.Resources.h"
#include "Setup.UI.Application.h"

TSetupLanguageDialog::TSetupLanguageDialog(const TSetupResources& resources) : resources_(resources) {
  Populate();
}

void TSetupLanguageDialog::EnumLanguages(const std::function<void(const TQELIniFile&, int)>& add) {
  EnumSetupLanguages(resources_, add);
}

std::string SelectLanguage(const TSetupResources& resources, bool show) {
  TSetupLanguageDialog dialog(resources);
  if (show) dialog.ShowModal();
  RaiseRunError();  // the product package turned out damaged meanwhile
  const int i = dialog.SelectedIndex();
  return i < 0 ? "English.lng" : resources.Languages().Strings(i);
}
