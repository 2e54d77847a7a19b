// Language files (".lng"): INI files with a "File" header section and text
// sections, the global language object and the conventions controls follow to
// localise themselves. Nothing here touches a control: the user interface
// implements the listener and component interfaces below.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "QEL.Classes.StringList.h"
#include "QEL.FileFormats.INI.h"

struct TQELLocalizationInfo {
  std::string Author;
  int LangId = 0;
  std::string Name;
  int VersionId = 0;
};

// Listener interfaces. A listener object implements any of them; the language
// object asks each registered listener for the interface it notifies.
class IQELLocalizationListenerBase {
public:
  virtual ~IQELLocalizationListenerBase() = default;
};
class IQELLocalizationListener : public virtual IQELLocalizationListenerBase {
public:
  virtual void LocalizationChanged() = 0;
};
class IQELLocalizationListener2 : public virtual IQELLocalizationListenerBase {
public:
  virtual void LocalizationChanged2() = 0;
};
class IQELLocalizationListener3 : public virtual IQELLocalizationListenerBase {
public:
  virtual void LocalizationChanged3() = 0;
};
// Implemented by controls that localise themselves from their section.
class IQELLocalizableComponent {
public:
  virtual ~IQELLocalizableComponent() = default;
  virtual void Localize(const TQELIniFile& lang, std::string_view section) = 0;
};

// The window message the forms receive after a language change (user base + 101).
constexpr unsigned QEL_WM_LANGUAGECHANGED = 1024 + 101;
// Sends a message synchronously to the application's main form, then to every
// form on the screen. Installed by the user interface; none by default.
void LangSetFormsBroadcast(std::function<void(unsigned message)> broadcast);

class TQELLocalization : public TQELIniFile {
public:
  TQELLocalization();
  explicit TQELLocalization(const std::string& fileName);

  // As for the INI file, then every "\n" in the value becomes CR LF.
  bool TryReadString(std::string_view section, std::string_view key, std::string& value) const override;
  // Loads name from the language folder (FileName becomes the full path).
  void LoadFromFile(const std::string& name) override;
  // Loads as an INI file, takes the default ANSI code page from "File"/"ANSICP",
  // then runs LangChanged.
  void LoadFromStream(std::istream& stream) override;

  void AddListener(std::shared_ptr<IQELLocalizationListenerBase> listener);
  void RemoveListener(const std::shared_ptr<IQELLocalizationListenerBase>& listener);
  // English fallback merge and the notifications that follow every load.
  void LangChanged();

private:
  std::mutex listenersLock_;
  std::vector<std::shared_ptr<IQELLocalizationListenerBase>> listeners_;
};

// The language folder: the running program's folder followed by "Langs/".
std::string LangFolder();
void SetLangFolder(const std::string& folder);

// The global language object, created empty on first use.
TQELLocalization& LangFile();
std::string LangGet(std::string_view section, std::string_view key, std::string_view def = {});
// Fills info from the "File" section (strings default to empty, numbers to 0).
// When icon is given it receives the bytes of the "Icon" value, or is cleared
// when that value is missing, empty or not hexadecimal. Returns true.
bool LangGetInfo(const TQELIniFile& file, TQELLocalizationInfo& info, std::string* icon = nullptr);
// The languages a user can choose from, in the order a language dialog lists
// them: sorted by name in the user's locale without regard to case (scanning
// from the end, so equal names keep the order they were added in).
struct TQELLanguageChoice {
  std::string Name;
  int LangId = 0;
  int ListIndex = 0;  // the caller's position of the file
  std::string Icon;   // the "Icon" bytes, empty when none
};
class TQELLanguageList {
public:
  // Adds the language of a language file, read with LangGetInfo.
  void Add(const TQELIniFile& file, int listIndex);
  const std::vector<TQELLanguageChoice>& Items() const { return items_; }
  // The item to preselect: the user's UI language, else 1033, else the
  // first; -1 when the list is empty.
  int DefaultIndex(int userLangId) const;

private:
  std::vector<TQELLanguageChoice> items_;
};

// Section "." Name, or Section alone when Name is empty.
std::string LangSubSection(std::string_view section, std::string_view name);
// Replaces item i by the value of "i[" i "]" in section, the current text being the default.
void LangApplyToItems(const TQELIniFile& lang, std::string_view section, TQELStringList& items);
void LangApplyToItems(std::string_view section, TQELStringList& items);
