// The usage text "/?", "-h" and "--help" print, and the exit codes it lists.
#pragma once

#include <string>
#include <vector>

// The process's exit codes, the installer's and the uninstaller's alike.
enum TSetupExitCode : int {
  secSuccess = 0,        // the run succeeded
  secStartupFailed = 1,  // start-up failed (damaged installer, missing rights, bad destination)
  secCancelled = 2,      // cancelled before anything was changed (wizard closed, elevation dismissed)
  secRunFailed = 3,      // the run failed or was cancelled after it began to change things
  secFilesLeft = 4,      // the run succeeded, but some file was left as it was
};

// Whether the arguments (without the program's own) ask for the usage text:
// one of them is "/?", "-h", "--help" (or "/help", "-?"), letters in any case.
bool AsksForUsage(const std::vector<std::string>& arguments);

// The usage text: the switches and what each does, the exit codes, and an
// example unattended installation and uninstallation; program is the name
// the examples use. Ends with a line break.
std::string UsageText(const std::string& program);
