#include "Setup.Core.Log.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "Platform.h"
#include "QEL.SysUtils.h"
#include "QEL.Text.h"
#include "QEL.Utils.CommandLine.h"

std::string SetupLogFileName(int year, int month, int day, int n) {
  char name[64];
  std::snprintf(name, sizeof name, "Setup Log %04d-%02d-%02d #%03d.txt", year, month, day, n);
  return name;
}

namespace {

// Opens a new numbered log of today in folder; false with errno.
bool OpenNumberedLog(const std::string& folder, const platform::Account& owner) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  for (int n = 1; n <= 999; ++n) {
    const std::string path = folder + SetupLogFileName(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, n);
    if (platform::OpenLog(path, true, &owner)) return true;
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

}  // namespace

bool StartSetupLog(const std::string& program, const std::string& parameters) {
  std::string file;
  if (!GetSwitchValue(parameters, "LOG", file)) return false;
  const platform::Account owner = platform::InvokingUser();
  std::string shown = file;
  bool opened;
  if (file.empty()) {
    const std::string folder = platform::TempFolderOf(owner);
    shown = folder.empty() ? platform::TempFolderName() : folder;
    opened = !folder.empty() && OpenNumberedLog(folder, owner);
  } else {
    // Relaunched copies start elsewhere: the path they get is complete.
    if (file[0] != '/') file = platform::CurrentDir() + file;
    opened = platform::OpenLog(file, false, &owner);
  }
  if (!opened) {
    const int code = errno;
    std::fprintf(stderr, "Setup: the log \"%s\" cannot be written: %s\n", shown.c_str(),
                 platform::ErrorMessage(code).c_str());
    std::fflush(stderr);
    return false;
  }
  // The log belongs to the user who started Setup: the other users' files
  // that an elevated run backs up, migrates or deletes are only counted.
  if (platform::IsAdministrator() && owner.uid != 0) {
    std::vector<std::pair<std::string, std::string>> others;
    for (const platform::Account& account : platform::UserAccounts())
      if (account.uid != owner.uid && account.uid != 0) others.emplace_back(account.home, account.name);
    platform::SetLogPrivateFolders(others);
  }
  platform::LogLine("Command line: " + JoinCommandLine({program}) + (parameters.empty() ? "" : " " + parameters));
  return true;
}

std::string PassLogOn(const std::string& parameters) {
  const std::string path = platform::LogPath();
  if (!path.empty()) return Format("/%s=\"%s\" %s", "LOG", path, parameters);
  if (!HasSwitch(parameters, "LOG")) return parameters;
  // The log was refused and has been reported: the copy does not try again.
  std::vector<std::string> kept;
  for (const std::string& argument : SplitCommandLine(parameters)) {
    const bool isLog = argument.size() >= 4 && (argument[0] == '/' || argument[0] == '-') &&
                       SameText(argument.substr(1, 3), "LOG") && (argument.size() == 4 || argument[4] == '=');
    if (!isLog) kept.push_back(argument);
  }
  return JoinCommandLine(kept);
}
