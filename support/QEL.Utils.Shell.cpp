/*
 * Bridges the installer's shell calls to the platform layer: opening files and URLs, special
 * folders, desktop links and the cache refresh. Paths go through qeSystemPath before they reach
 * the platform. Helpers that catch exceptions turn them into false. qeOpenURL builds an address
 * with qeURLAddress and filters it. It then hands the address to qeURLOpener when one is
 * installed, or else starts the desktop's opener with qeInvokingUserSpawnOptions.
 */
#include "QEL.Utils.Shell.h"

#include <cerrno>

#include <chrono>
#include <thread>

#include "Platform.h"
#include "QEL.Text.h"
#include "QEL.Utils.Common.h"
#include "QEL.Utils.FileSystem.h"

void qeShellChangeNotify(const std::vector<std::string>& applicationFolders) {
  std::vector<std::string> folders;
  for (const std::string& f : applicationFolders) folders.push_back(qeSystemPath(f));
  platform::RefreshShellCaches(folders);
  std::this_thread::sleep_for(platform::FixedPause(std::chrono::milliseconds(1000)));
}

bool qeShellExecute(std::string_view file, std::string_view parameters, const platform::SpawnOptions& options) {
  try {
    if (file.empty()) return false;
    if (qeIsURL(file) || StartsText("mailto:", file)) return platform::OpenDocument(std::string(file), options);
    std::string path = qeSystemPath(file);
    // A program: an executable file at the path, or a name found in PATH.
    std::int64_t a = qeFileGetAttr(path);
    bool program = false;
    // For an existing entry, a name without "/" gets a "./" prefix, so FindProgram checks that
    // file rather than searching PATH: "setup" becomes "./setup". A missing name without "/"
    // ("ls") is looked up in PATH. A missing path with "/" is not a program and goes to
    // OpenDocument.
    if (a != -1)
      program = !(a & platform::attr::Directory) &&
                !platform::FindProgram(path.find('/') == std::string::npos ? "./" + path : path).empty();
    else if (path.find('/') == std::string::npos)
      program = !platform::FindProgram(path).empty();
    if (!program) return platform::OpenDocument(path, options);
    std::vector<std::string> argv = qeSplitCommandLine(parameters);
    argv.insert(argv.begin(), path);
    return platform::StartDetached(argv, options);
  } catch (...) {
    return false;
  }
}

namespace {

// Values outside these eight give false, which qeShellTryGetFolder reports as EINVAL.
bool FolderOf(int csidl, platform::Folder& folder) {
  switch (csidl) {
    case CSIDL_DESKTOP: folder = platform::Folder::UserDesktop; return true;
    case CSIDL_STARTMENU: folder = platform::Folder::UserStartMenu; return true;
    case CSIDL_COMMON_STARTMENU: folder = platform::Folder::CommonStartMenu; return true;
    case CSIDL_COMMON_PROGRAMS: folder = platform::Folder::CommonPrograms; return true;
    case CSIDL_COMMON_DESKTOPDIRECTORY: folder = platform::Folder::CommonDesktop; return true;
    case CSIDL_APPDATA: folder = platform::Folder::UserAppData; return true;
    case CSIDL_PROGRAM_FILES: folder = platform::Folder::ProgramFiles; return true;
    case CSIDL_PROFILE: folder = platform::Folder::UserProfile; return true;
    default: return false;
  }
}

}  // namespace

bool qeShellTryGetFolder(int csidl, std::string& folder) {
  folder.clear();
  platform::Folder which;
  if (!FolderOf(csidl, which)) {
    errno = EINVAL;
    return false;
  }
  folder = platform::SpecialFolder(which);
  if (!folder.empty()) {
    folder = qeIncludeTrailingPathDelimiter(folder);
    return true;
  }
  // errno from the failed lookup is saved so SpecialFolderPath cannot overwrite the reason the
  // caller sees; no trailing delimiter is added to the fallback path.
  const int err = errno;
  folder = platform::SpecialFolderPath(which);
  errno = err;
  return false;
}

std::string qeShellGetFolder(int csidl) {
  std::string folder;
  if (!qeShellTryGetFolder(csidl, folder)) return qeGetTempPath();
  return folder;
}

std::string qeShellGetSystemDir() {
  std::string folder = platform::SpecialFolder(platform::Folder::System);
  return folder.empty() ? platform::SystemPath("/usr/lib/") : folder;
}

std::string qeShellLinkExtension() { return platform::LinkExtension(); }

bool qeShellCreateLink(std::string_view link, std::string_view target, std::string_view icon) {
  try {
    if (!qeFileExists(target)) return false;
    // An empty icon is passed as "" rather than through qeSystemPath.
    return platform::WriteLink(qeSystemPath(link), qeSystemPath(target), icon.empty() ? "" : qeSystemPath(icon));
  } catch (...) {
    return false;
  }
}

bool qeShellParseLink(std::string_view link, std::string& target) {
  try {
    if (!EndsText(platform::LinkExtension(), link)) return false;
    std::string t;
    if (!platform::ReadLink(qeSystemPath(link), t)) return false;
    // target is assigned only on success and keeps its earlier value whenever the result is false.
    target = t;
    return true;
  } catch (...) {
    return false;
  }
}

std::function<void(const std::string& address)> qeURLOpener;

std::string qeURLAddress(std::string_view text) {
  if (text.empty()) return "";
  if (text.find("//") != std::string_view::npos || qeDirectoryExists(text)) return std::string(text);
  return "https://" + std::string(text);
}

void qeOpenURL(std::string_view text) {
  const std::string address = qeURLAddress(text);
  if (address.empty() || address[0] == '-') return;
  if (!qeIsURL(address) && !qeDirectoryExists(address)) return;
  if (qeURLOpener) {
    qeURLOpener(address);
    return;
  }
  platform::Account user;
  // user lives until this function returns, so it covers the start that options.runAs points into.
  platform::OpenDocument(address, qeInvokingUserSpawnOptions(user));
}

platform::SpawnOptions qeInvokingUserSpawnOptions(platform::Account& user) {
  platform::SpawnOptions options;
  options.discardOutput = true;
  if (platform::IsAdministrator()) {
    user = platform::InvokingUser();
    // runAs is set only for a known non-root invoking user; otherwise the program runs as this
    // process.
    if (user.uid != 0) options.runAs = &user;
  }
  return options;
}
