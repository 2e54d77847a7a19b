#include "QEL.Utils.Shell.h"

#include <chrono>
#include <thread>

#include "Platform.h"
#include "QEL.Text.h"
#include "QEL.Utils.Common.h"
#include "QEL.Utils.FileSystem.h"

void qeShellChangeNotify() {
  platform::RefreshShellCaches();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
}

bool qeShellExecute(std::string_view file, std::string_view parameters) {
  try {
    if (file.empty()) return false;
    if (qeIsURL(file) || StartsText("mailto:", file)) return platform::OpenDocument(std::string(file));
    std::string path = qeSystemPath(file);
    // A program: an executable file at the path, or a name found in PATH.
    std::int64_t a = qeFileGetAttr(path);
    bool program = false;
    if (a != -1)
      program = !(a & platform::attr::Directory) &&
                !platform::FindProgram(path.find('/') == std::string::npos ? "./" + path : path).empty();
    else if (path.find('/') == std::string::npos)
      program = !platform::FindProgram(path).empty();
    if (!program) return platform::OpenDocument(path);
    std::vector<std::string> argv = qeSplitCommandLine(parameters);
    argv.insert(argv.begin(), path);
    return platform::StartDetached(argv);
  } catch (...) {
    return false;
  }
}

std::string qeShellGetFolder(int csidl) {
  std::string folder;
  switch (csidl) {
    case CSIDL_DESKTOP: folder = platform::SpecialFolder(platform::Folder::UserDesktop); break;
    case CSIDL_STARTMENU: folder = platform::SpecialFolder(platform::Folder::UserStartMenu); break;
    case CSIDL_COMMON_STARTMENU: folder = platform::SpecialFolder(platform::Folder::CommonStartMenu); break;
    case CSIDL_COMMON_PROGRAMS: folder = platform::SpecialFolder(platform::Folder::CommonPrograms); break;
    case CSIDL_COMMON_DESKTOPDIRECTORY: folder = platform::SpecialFolder(platform::Folder::CommonDesktop); break;
    case CSIDL_APPDATA: folder = platform::SpecialFolder(platform::Folder::UserAppData); break;
    case CSIDL_PROGRAM_FILES: folder = platform::SpecialFolder(platform::Folder::ProgramFiles); break;
    case CSIDL_PROFILE: folder = platform::SpecialFolder(platform::Folder::UserProfile); break;
    default: break;
  }
  if (folder.empty()) return qeGetTempPath();
  return qeIncludeTrailingPathDelimiter(folder);
}

std::string qeShellGetSystemDir() {
  std::string folder = platform::SpecialFolder(platform::Folder::System);
  return folder.empty() ? platform::SystemPath("/usr/lib/") : folder;
}

std::string qeShellLinkExtension() { return platform::LinkExtension(); }

bool qeShellCreateLink(std::string_view link, std::string_view target) {
  try {
    if (!qeFileExists(target)) return false;
    return platform::WriteLink(qeSystemPath(link), qeSystemPath(target));
  } catch (...) {
    return false;
  }
}

bool qeShellParseLink(std::string_view link, std::string& target) {
  try {
    if (!EndsText(platform::LinkExtension(), link)) return false;
    std::string t;
    if (!platform::ReadLink(qeSystemPath(link), t)) return false;
    target = t;
    return true;
  } catch (...) {
    return false;
  }
}
