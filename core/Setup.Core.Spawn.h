// Elevation and unelevated launching: Setup works as root; a user without
// rights starts it through the elevation helper, and the programs Setup
// starts at the end run with the rights of the user who started Setup.
#pragma once

#include <string>

class TSetupSpawnService {
public:
  // The elevated child adopts its parent's service: token is the value of
  // "/SKIPUAC" (the service's socket). An empty token means no parent.
  // Raises "SpawnService is already initialized" when called twice.
  static void Initialize(const std::string& token);
  // Opens fileName (a program is started, a document or URL goes to the
  // desktop's opener) with the rights of the user who started Setup:
  //  - in an elevated child, through the parent's service;
  //  - as root with a known invoking user (PKEXEC_UID, SUDO_UID), in a
  //    process that runs as that user, never as root in the user's session;
  //  - otherwise as this process.
  // What the program prints never mixes into Setup's output. Failures are
  // not reported.
  static void Execute(const std::string& fileName);
  // Forgets the service (for tests).
  static void Reset();
};

// Starts the running executable through the elevation helper (SETUP_ELEVATOR,
// else pkexec) with "/SKIPUAC=<token>" before the parameters and the display
// variables the child needs (the helper clears the environment), serves the
// child's spawn requests while waiting for it, and returns its exit code. A
// dismissed prompt (the helper's exit 126 or 127) returns 2 without a word;
// a helper that cannot be started raises the operating-system error.
int RelaunchElevated(const std::string& parameters);
// The parameters with a relative "AUTO" folder made absolute against the
// current folder (unchanged otherwise).
std::string WithAbsoluteDestination(const std::string& parameters);

// Copies source into the private temporary folder under the file name of
// name (replacing an earlier copy) and records the copy for deletion at the
// next start of the system. Returns the copy's path.
std::string CopyToTemp(const std::string& source, const std::string& name);

// The uninstaller started without a usable "/PATH": copies itself and its
// package into the temporary folder and starts the copy with
// "/PATH="<its own folder>"" before the parameters. The caller ends the
// process afterwards.
void LaunchUninstallerFromTemp(const std::string& parameters);

// The uninstaller copy in the temporary folder removes its executable and
// package when it ends (Linux lets a running program's file be deleted).
void RemoveTempUninstallerCopy();
