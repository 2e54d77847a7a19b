// The language dialog over the setup package's language files.
#pragma once

#include <string>

#include "QEL.UI.Dialogs.h"

class TSetupResources;

class TSetupLanguageDialog : public TQELCustomLanguageDialog {
  Q_OBJECT
public:
  explicit TSetupLanguageDialog(const TSetupResources& resources);

protected:
  void EnumLanguages(const std::function<void(const TQELIniFile&, int)>& add) override;

private:
  const TSetupResources& resources_;
};

// The language file the user picks (shown unless show is false, when the
// default choice decides): "English.lng" when there is no choice.
std::string SelectLanguage(const TSetupResources& resources, bool show = true);
