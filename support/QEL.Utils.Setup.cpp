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

bool SetupDeleteFile(std::string_view path) {
  int code = 0;
  try {
    if (!qeFileExists(path)) return true;
    qeFileSetAttr(path, 0);
    if (qeDeleteFile(path)) return true;
    code = errno;
    std::string temp = qeGetTempFileName("delete");
    if (qeFileExists(temp)) qeDeleteFile(temp);
    if (qeMoveFile(path, temp)) {
      SetupDeleteOnReboot(temp);
      return true;
    }
  } catch (...) {
    // A file that can be neither deleted nor moved stays where it is.
  }
  if (platform::LogEnabled())
    platform::LogLine("Left (cannot be deleted): " + qeSystemPath(path) + ": " + platform::ErrorMessage(code));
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
    int code = errno;
    throw EOSError(code, std::string(source) + " -> " + std::string(target));
  }
}
