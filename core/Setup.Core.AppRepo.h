// The product's entry among the system's installed programs, and the helper
// that calls an export of a component library.
//
// The entry lives in the settings store under HKEY_LOCAL_MACHINE, key
// "Software\Microsoft\Windows\CurrentVersion\Uninstall\<name without
// spaces>", in the 32-bit view. Registry failures are silent: a key that
// cannot be created leaves the product unregistered, a value that cannot be
// written is skipped.
#pragma once

#include <string>

class TSetupAppRepo {
public:
  // The product name with every space removed.
  static std::string GetKeyName(const std::string& name);
  // Replaces the entry as a whole: "NoModify", "NoRepair", "DisplayIcon",
  // "DisplayName", "DisplayVersion", "InstallDate" (yyyyMMdd, local),
  // "InstallPath", "Publisher", "UninstallString", "URLInfoAbout", in that order.
  static void Register(const std::string& name, const std::string& uninstaller, const std::string& version,
                       const std::string& publisher, const std::string& url);
  // Deletes the entry with all its subkeys (nothing for an empty key name).
  static void Unregister(const std::string& name);
  // Where an installation registered under name lives: the 32-bit view, then
  // the 64-bit one; in each "InstallPath", else the folder of
  // "UninstallString", else that of "DisplayIcon" — the first that is an
  // existing folder. False when none is.
  static bool GetInstallPath(const std::string& name, std::string& folder);
};

class TSetupActiveX {
public:
  // Loads the library, calls the export without arguments when present, and
  // frees it. Nothing happens otherwise; as root a library that another
  // account could have changed is never loaded, and the run reports it
  // (platform::OpenLibrary, platform::ProgramsNotStarted).
  static void CallExport(const std::string& library, const char* function);
  static void Unregister(const std::string& library) { CallExport(library, "DllUnregisterServer"); }
};
