/*
 * Deletes installer files, moving a file aside for deletion at reboot when it cannot be deleted in
 * place. Also runs programs and waits for them, and copies files, raising an exception on failure.
 * SetupDeleteEntry does the work for SetupDeleteFile, which only converts the path first. The
 * error is kept in code, so errno on return and the log line describe the failed deletion rather
 * than later calls.
 */
#include "QEL.Utils.Setup.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "Platform.h"
#include "Platform.Log.h"
#include "QEL.SysUtils.h"
#include "QEL.Utils.Common.h"
#include "QEL.Utils.FileSystem.h"

bool SetupDeleteFile(std::string_view path) { return SetupDeleteEntry(qeSystemPath(path)); }

bool SetupDeleteEntry(const std::string& path) {
  int code = 0;
  try {
    platform::FileInfo info;
    if (!platform::GetFileInfo(path, info)) {
      if (errno == ENOENT) return true;
      code = errno;
    } else if ((info.attributes & platform::attr::Directory) && !(info.attributes & platform::attr::SymLink)) {
      return true;  // not a file: nothing to do
    } else {
      if (info.attributes & platform::attr::ReadOnly) platform::SetFileAttributes(path, 0);
      if (platform::DeleteFile(path)) return true;
      code = errno;
      std::string temp = qeGetTempFileName("delete");
      // qeGetTempFileName creates an empty file under the new name; it is removed so the move can
      // take that name.
      platform::DeleteFile(temp);
      if (platform::MoveFile(path, temp)) {
        platform::ScheduleDeleteOnReboot(temp);
        return true;
      }
    }
  } catch (...) {
    // A file that can be neither deleted nor moved stays where it is.
  }
  if (platform::LogEnabled()) platform::LogLine("Left (cannot be deleted): " + path + ": " + platform::ErrorMessage(code));
  errno = code;
  return false;
}

void SetupDeleteOnReboot(std::string_view path) { platform::ScheduleDeleteOnReboot(qeSystemPath(path)); }

void SetupExecuteAndWait(std::string_view commandLine) { TQELProcess::Execute(commandLine, pfWait | pfShowWindow); }

void SetupExecuteAndWait(std::string_view program, std::string_view switches) {
  try {
    std::vector<std::string> argv = qeSplitCommandLine(switches);
    argv.insert(argv.begin(), qeSystemPath(program));
    platform::Process process;
    if (process.Start(argv)) process.Wait(std::chrono::milliseconds(-1));
  } catch (...) {
    // Nothing of the program's run is relied on.
  }
}

void SetupCopyFile(std::string_view source, std::string_view target) {
  if (!qeCopyFile(source, target, false)) {
    // errno is read before the message strings are built.
    int code = errno;
    throw EOSError(code, std::string(source) + " -> " + std::string(target));
  }
}
