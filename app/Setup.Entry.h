// The program's entry: decides the run from the command line, the user's
// rights and the packages the executable carries, then runs it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Setup.Core.UserInterface.h"

class TSetupResources;

// What the entry asks of the system; SetupMain fills it with the real answers,
// tests with their own.
struct TSetupEntryEnvironment {
  std::function<bool()> IsUserAnAdmin;
  // Null result: open the running executable's packages.
  std::function<std::unique_ptr<TSetupResources>()> OpenResources;
  // Shows a failure to the user (the "Setup" error box).
  std::function<void(const std::string&)> ShowError;
  // Whether a folder exists.
  std::function<bool(const std::string&)> DirectoryExists;
  // When set: the real folder a path names (links resolved), "" when none.
  // An uninstaller told its folder through a link works on the folder itself.
  std::function<std::string(const std::string&)> RealFolder;
  // Without rights and without "SKIPUAC": starts this program elevated with
  // the parameters and returns the exit code the process ends with. Unset:
  // the missing rights are reported.
  std::function<int(const std::string& parameters)> RelaunchElevated;
  // An uninstaller without a usable "PATH": starts its copy in the temporary
  // folder; the process then ends. Unset, or when this uninstaller already
  // is that copy: "Cannot start the Uninstaller".
  std::function<void(const std::string& parameters)> LaunchUninstaller;
  // Whether the running program lies in the temporary folder.
  std::function<bool()> RunsFromTempFolder;
  // The window module, for every run that is not silent (the language
  // dialog and the wizard). Null, with the reason in error, when windows
  // cannot be shown: such a run fails at start-up with that reason.
  std::function<const TSetupUserInterface*(std::string& error)> UserInterface;
  // When set, called with the decided run (see DescribeRun) after start-up;
  // the run itself is then skipped. SetupMain sets it when the environment
  // variable SETUP_DRY_RUN is set, for packagers and tests.
  std::function<void(const std::string&)> DryRun;
};

class TSetup;
// One line describing the decided run: "mode=install flags=Auto,Update dest=/opt/ORVO/".
std::string DescribeRun(const TSetup& setup);

// Runs the entry sequence over the given parameters. Returns the exit code
// (TSetupExitCode): 0 when the run succeeded or ended quietly, 1 when
// start-up failed, 2 when the user closed the wizard before the run began (a
// dismissed elevation prompt gives 2 through RelaunchElevated), 3 when the
// run failed or was cancelled after it had begun, 4 when it succeeded but left
// some file as it was. Errors are shown before it returns.
int RunSetup(const std::string& parameters, const TSetupEntryEnvironment& env);

// A message as standard error shows it: line ends "\n" in place of CR LF,
// none at the end.
std::string TerminalText(const std::string& message);

// The real program: parameters from the process's command line, the real
// system, the log "/LOG" asks for. "/?", "-h" and "--help" print the usage
// text and return 0 before anything is opened. Returns the process's exit code.
int SetupMain(int argc, char** argv);
