#include "Setup.Core.Spawn.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "Platform.h"
#include "Platform.Spawn.h"
#include "QEL.SysUtils.h"
#include "QEL.Text.h"
#include "QEL.Utils.CommandLine.h"
#include "QEL.Utils.FileSystem.h"
#include "QEL.Utils.Setup.h"
#include "QEL.Utils.Shell.h"
#include "Setup.Core.Errors.h"
#include "Setup.Core.Resources.h"

namespace {

std::mutex serviceLock;
bool initialized = false;
std::string parentToken;  // the parent's service, in an elevated child

// The variables an elevated child needs to reach the user's display and
// session, and the ones that keep a sandboxed or localised run what it was.
const char* const kPassedVariables[] = {
    "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
    "LANG",    "LC_ALL",     "LC_MESSAGES",     "SETUP_SYSROOT",   "SETUP_ELEVATOR",
};

}  // namespace

void TSetupSpawnService::Initialize(const std::string& token) {
  std::lock_guard guard(serviceLock);
  if (initialized) throw Exception("SpawnService is already initialized");
  initialized = true;
  parentToken = token;
}

void TSetupSpawnService::Reset() {
  std::lock_guard guard(serviceLock);
  initialized = false;
  parentToken.clear();
}

void TSetupSpawnService::Execute(const std::string& fileName) {
  std::string token;
  {
    std::lock_guard guard(serviceLock);
    token = parentToken;
  }
  // A parent that answers opens it. A token that names no service of a
  // running Setup (a stale socket, a hand-typed value such as 0) means there
  // is no parent: the program is started as the invoking user directly. A
  // service that is there but gave no answer may have opened it already.
  if (!token.empty() && token[0] == '/' && (platform::SendSpawnRequest(token, fileName) || errno == EACCES)) return;
  platform::Account user;
  qeShellExecute(fileName, {}, qeInvokingUserSpawnOptions(user));
}

std::string WithAbsoluteDestination(const std::string& parameters) {
  std::vector<std::string> arguments = SplitCommandLine(parameters);
  bool changed = false;
  for (std::string& argument : arguments) {
    const bool isAuto = argument.size() > 6 && (argument[0] == '/' || argument[0] == '-') &&
                        SameText(argument.substr(1, 4), "AUTO") && argument[5] == '=';
    if (!isAuto || qeIsPathDelimiter(argument[6])) continue;
    argument = argument.substr(0, 6) + qeIncludeTrailingPathDelimiter(qeGetCurrentDir()) + argument.substr(6);
    changed = true;
  }
  return changed ? JoinCommandLine(arguments) : parameters;
}

int RelaunchElevated(const std::string& parameters) {
  platform::SpawnServer service;
  platform::SpawnOptions quiet;
  quiet.discardOutput = true;
  // The service opens what the child asks for with this process's rights.
  if (!service.Start(qeGetTempPath(), [quiet](const std::string& path) { qeShellExecute(path, {}, quiet); }))
    throw EOSError(errno, "The service for the elevated Setup cannot be started.");

  const char* elevator = std::getenv("SETUP_ELEVATOR");
  std::vector<std::string> argv = {elevator && *elevator ? elevator : "pkexec"};
  const std::string env = platform::FindProgram("env");
  if (!env.empty()) {
    argv.push_back(env);
    for (const char* name : kPassedVariables)
      if (const char* value = std::getenv(name); value && *value) argv.push_back(std::string(name) + "=" + value);
  }
  argv.push_back(qeSelfFileName());
  argv.push_back("/SKIPUAC=" + service.Token());
  // The helper may start the child in another folder (root's home): a
  // relative destination is made absolute here, against the user's folder.
  for (const std::string& arg : SplitCommandLine(WithAbsoluteDestination(parameters))) argv.push_back(arg);

  platform::Process child;
  if (!child.Start(argv)) {
    const int code = errno;
    throw EOSError(code, argv[0]);
  }
  service.AllowDescendantsOf(child.Pid());
  child.Wait(std::chrono::milliseconds(-1));
  const int code = child.ExitCode();
  // The helper's own codes for a dismissed or failed authentication.
  if (code == 126 || code == 127) return 2;
  return code;
}

std::string CopyToTemp(const std::string& source, const std::string& name) {
  const std::string target = qeIncludeTrailingPathDelimiter(qeGetTempPath()) + qeExtractFileName(name);
  qeFileSetAttr(target, 0);
  SetupCopyFile(source, target);
  SetupDeleteOnReboot(target);
  return target;
}

void LaunchUninstallerFromTemp(const std::string& parameters) {
  const std::string self = qeSelfFileName();
  // The copy is of the program that runs, not of what its path names now:
  // root starts it next.
  const std::string copy = CopyToTemp(platform::kSelfImage, self);
  CopyToTemp(qeChangeFileExt(self, ".dat"), qeChangeFileExt(self, ".dat"));
  qeSetCurrentDir(qeExtractFilePath(copy));
  // The arguments as this process got them (a log path with spaces stays one
  // argument), behind the installation's folder.
  std::vector<std::string> argv = {qeSystemPath(copy), "/PATH=" + qeIncludeTrailingPathDelimiter(qeSelfPath())};
  for (const std::string& argument : SplitCommandLine(parameters)) argv.push_back(argument);
  if (!platform::StartDetached(argv)) throw EOSError(errno, copy);
}

void RemoveTempUninstallerCopy() {
  const std::string self = qeSelfFileName();
  const std::string temp = qeIncludeTrailingPathDelimiter(qeGetTempPath());
  if (!IsRunningAsUninstaller() || !SameText(qeExtractFilePath(self), temp)) return;
  qeDeleteFile(qeChangeFileExt(self, ".dat"));
  qeDeleteFile(self);
}
