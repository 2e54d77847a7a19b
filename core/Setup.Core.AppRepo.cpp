/*
 * Keeps the product's uninstall entry under HKEY_LOCAL_MACHINE, finds where a registered
 * installation lives, and calls a no-argument library export. Every registry entry point derives
 * its subkey from GetKeyName, so one display name always maps to one key. Register deletes the old
 * entry before writing a fresh one. GetInstallPath reads through LookIn, which tries three values
 * in turn within one registry view.
 */
#include "Setup.Core.AppRepo.h"

#include "Platform.h"

#include <ctime>

#include "QEL.Utils.Common.h"
#include "QEL.Utils.FileSystem.h"
#include "QEL.Utils.Registry.h"

namespace {

// Ends with a backslash so the key name can simply be appended.
const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Local date as year, month and day digits without separators, the form written to InstallDate.
std::string LocalDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &local);
  return buf;
}

// Takes the first candidate naming an existing folder: InstallPath expanded and given a trailing
// delimiter, then the folder of UninstallString, then that of DisplayIcon; folder is untouched on
// failure.
bool LookIn(const std::string& keyPath, unsigned view, std::string& folder) {
  TQELRegKey key = qeRegOpenKeyForRead(HKEY_LOCAL_MACHINE, keyPath, view);
  if (!key) return false;
  std::string candidate = qeRegReadStr(key, "InstallPath");
  if (!candidate.empty()) candidate = qeIncludeTrailingPathDelimiter(qeExpandFileName(candidate));
  if (!qeDirectoryExists(candidate)) candidate = qeExtractFilePath(qeRegReadStr(key, "UninstallString"));
  if (!qeDirectoryExists(candidate)) candidate = qeExtractFilePath(qeRegReadStr(key, "DisplayIcon"));
  qeRegCloseKey(key);
  if (candidate.empty() || !qeDirectoryExists(candidate)) return false;
  folder = candidate;
  return true;
}

}  // namespace

// Example: "My Product 2" becomes "MyProduct2".
std::string TSetupAppRepo::GetKeyName(const std::string& name) {
  std::string key;
  for (char c : name)
    if (c != ' ') key += c;
  return key;
}

void TSetupAppRepo::Register(const std::string& name, const std::string& uninstaller, const std::string& version,
                             const std::string& publisher, const std::string& url) {
  const std::string keyName = GetKeyName(name);
  // An empty key name would address the Uninstall key itself, so nothing is written then.
  if (keyName.empty()) return;
  // Deleting first stops values of an earlier entry from surviving.
  Unregister(name);
  TQELRegKey key = qeRegOpenKeyForWrite(HKEY_LOCAL_MACHINE, kUninstallKey + keyName, true);
  if (!key) return;
  qeRegWriteInt(key, "NoModify", 1);
  qeRegWriteInt(key, "NoRepair", 1);
  qeRegWriteStr(key, "DisplayIcon", uninstaller);
  qeRegWriteStr(key, "DisplayName", name);
  qeRegWriteStr(key, "DisplayVersion", version);
  qeRegWriteStr(key, "InstallDate", LocalDate());
  qeRegWriteStr(key, "InstallPath", qeExtractFilePath(uninstaller));
  qeRegWriteStr(key, "Publisher", publisher);
  qeRegWriteStr(key, "UninstallString", uninstaller);
  qeRegWriteStr(key, "URLInfoAbout", url);
  qeRegCloseKey(key);
}

void TSetupAppRepo::Unregister(const std::string& name) {
  const std::string keyName = GetKeyName(name);
  if (!keyName.empty()) qeRegDeleteKeyTree(HKEY_LOCAL_MACHINE, kUninstallKey + keyName);
}

bool TSetupAppRepo::GetInstallPath(const std::string& name, std::string& folder) {
  const std::string keyPath = kUninstallKey + GetKeyName(name);
  // The 64-bit view is asked only when view 0 yields no existing folder.
  return LookIn(keyPath, 0, folder) || LookIn(keyPath, KEY_WOW64_64KEY, folder);
}

void TSetupActiveX::CallExport(const std::string& library, const char* function) {
  // As root, a library another account could change is not loaded
  // (platform::OpenLibrary refuses it and lists it as not started).
  void* module = qeLoadLibrary(library);
  if (!module) return;
  // The export is called as taking no arguments, and its return value is ignored.
  if (void* fn = qeGetProcAddress(module, function)) reinterpret_cast<long (*)()>(fn)();
  qeFreeLibrary(module);
}
