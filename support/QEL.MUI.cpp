/*
 * Holds the global language object and the state shared with it: the language folder, found once
 * from the running program's path, and the forms' broadcast callback, both under one mutex. A
 * TQELLocalization resolves file names in that folder, reads them as INI files, merges English in
 * and notifies listeners and forms. The free functions read texts from the global object, and
 * TQELLanguageList orders the files a language dialog offers.
 */
#include "QEL.MUI.h"

#include "Platform.h"

#include <sstream>

#include "QEL.Encoding.h"
#include "QEL.Text.h"

namespace {

std::mutex g_globalsLock;
std::function<void(unsigned)> g_broadcast;
std::string g_langFolder;
bool g_langFolderSet = false;

// Keeps the trailing slash so names can be appended; a path without '/' gives an empty string,
// making the folder the relative "Langs/".
std::string ExecutableFolder() {
  std::string exe = platform::SelfExePath();
  size_t cut = exe.rfind('/');
  return cut == std::string::npos ? std::string() : exe.substr(0, cut + 1);
}

std::string FileNamePart(const std::string& path) {
  size_t p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(p + 1);
}

}  // namespace

void LangSetFormsBroadcast(std::function<void(unsigned)> broadcast) {
  std::lock_guard<std::mutex> g(g_globalsLock);
  g_broadcast = std::move(broadcast);
}

std::string LangFolder() {
  std::lock_guard<std::mutex> g(g_globalsLock);
  if (!g_langFolderSet) {
    g_langFolder = ExecutableFolder() + "Langs/";
    g_langFolderSet = true;
  }
  return g_langFolder;
}

void SetLangFolder(const std::string& folder) {
  std::lock_guard<std::mutex> g(g_globalsLock);
  g_langFolder = folder;
  // An empty folder stays empty, so file names are then used as given.
  if (!g_langFolder.empty() && g_langFolder.back() != '/' && g_langFolder.back() != '\\') g_langFolder += '/';
  g_langFolderSet = true;
}

TQELLocalization::TQELLocalization() = default;

TQELLocalization::TQELLocalization(const std::string& fileName) {
  if (!fileName.empty()) LoadFromFile(fileName);
}

bool TQELLocalization::TryReadString(std::string_view section, std::string_view key, std::string& value) const {
  if (!TQELIniFile::TryReadString(section, key, value)) return false;
  size_t p = 0;
  // Replaces the two characters backslash and n, so a stored a\nb reads back as a, CR LF, b;
  // stepping past the inserted pair keeps the scan moving forward.
  while ((p = value.find("\\n", p)) != std::string::npos) {
    value.replace(p, 2, "\r\n");
    p += 2;
  }
  return true;
}

void TQELLocalization::LoadFromFile(const std::string& name) {
  SetFileName(LangFolder() + name);
  TQELIniFile::LoadFromFile(FileName());
}

void TQELLocalization::LoadFromStream(std::istream& stream) {
  TQELIniFile::LoadFromStream(stream);
  SetDefaultAnsiCodePage(ReadInteger("File", "ANSICP", 0));
  LangChanged();
}

void TQELLocalization::AddListener(std::shared_ptr<IQELLocalizationListenerBase> listener) {
  if (!listener) return;
  std::lock_guard<std::mutex> g(listenersLock_);
  listeners_.push_back(std::move(listener));
}

void TQELLocalization::RemoveListener(const std::shared_ptr<IQELLocalizationListenerBase>& listener) {
  std::lock_guard<std::mutex> g(listenersLock_);
  std::erase(listeners_, listener);
}

void TQELLocalization::LangChanged() {
  std::string name = FileNamePart(FileName());
  // Only files named English.lng or Russian.lng skip this; every other file has the English file
  // from the same folder merged into it.
  if (!SameText(name, "English.lng") && !SameText(name, "Russian.lng")) {
    TQELIniFile english(LangFolder() + "English.lng");
    Merge(english, false);
  }
  // Listeners are called outside the lock so that they may register or
  // unregister themselves while being notified.
  std::vector<std::shared_ptr<IQELLocalizationListenerBase>> snapshot;
  {
    std::lock_guard<std::mutex> g(listenersLock_);
    snapshot = listeners_;
  }
  // Notification order: the second and third interfaces first, then the forms' broadcast, then the
  // first interface, each pass over the same snapshot.
  for (auto& l : snapshot)
    if (auto* i = dynamic_cast<IQELLocalizationListener2*>(l.get())) i->LocalizationChanged2();
  for (auto& l : snapshot)
    if (auto* i = dynamic_cast<IQELLocalizationListener3*>(l.get())) i->LocalizationChanged3();
  std::function<void(unsigned)> broadcast;
  {
    // Copied under the lock and run outside it, so the callback may itself call
    // LangSetFormsBroadcast without deadlock.
    std::lock_guard<std::mutex> g(g_globalsLock);
    broadcast = g_broadcast;
  }
  if (broadcast) broadcast(QEL_WM_LANGUAGECHANGED);
  for (auto& l : snapshot)
    if (auto* i = dynamic_cast<IQELLocalizationListener*>(l.get())) i->LocalizationChanged();
}

TQELLocalization& LangFile() {
  static TQELLocalization instance;
  return instance;
}

std::string LangGet(std::string_view section, std::string_view key, std::string_view def) {
  return LangFile().ReadString(section, key, def);
}

bool LangGetInfo(const TQELIniFile& file, TQELLocalizationInfo& info, std::string* icon) {
  info.Author = file.ReadString("File", "Author");
  info.LangId = file.ReadInteger("File", "LangId", 0);
  info.Name = file.ReadString("File", "Name");
  info.VersionId = file.ReadInteger("File", "VersionId", 0);
  if (icon) {
    icon->clear();
    // The callback copies the whole stream into icon; when ReadStream never calls it, icon stays
    // cleared.
    file.ReadStream("File", "Icon", [&](std::istream& in) {
      std::ostringstream out;
      out << in.rdbuf();
      *icon = out.str();
    });
  }
  return true;
}

std::string LangSubSection(std::string_view section, std::string_view name) {
  std::string out(section);
  if (!name.empty()) {
    out += '.';
    out += name;
  }
  return out;
}

void LangApplyToItems(const TQELIniFile& lang, std::string_view section, TQELStringList& items) {
  items.BeginUpdate();
  for (int i = 0; i < items.Count(); ++i)
    items.Put(i, lang.ReadString(section, "i[" + std::to_string(i) + "]", items.Strings(i)));
  items.EndUpdate();
}

void LangApplyToItems(std::string_view section, TQELStringList& items) { LangApplyToItems(LangFile(), section, items); }

void TQELLanguageList::Add(const TQELIniFile& file, int listIndex) {
  TQELLocalizationInfo info;
  TQELLanguageChoice item;
  LangGetInfo(file, info, &item.Icon);
  item.Name = info.Name;
  item.LangId = info.LangId;
  item.ListIndex = listIndex;
  size_t pos = items_.size();
  while (pos > 0 && CompareLocale(items_[pos - 1].Name, item.Name) > 0) --pos;
  items_.insert(items_.begin() + std::ptrdiff_t(pos), std::move(item));
}

int TQELLanguageList::DefaultIndex(int userLangId) const {
  // The user's language is tried over the whole list before 1033; a list without either gives
  // index 0.
  for (int langId : {userLangId, 1033})
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].LangId == langId) return int(i);
  return items_.empty() ? -1 : 0;
}
