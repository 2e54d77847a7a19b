// setup-pack: the packager's command-line tool. Each subcommand lives in its
// own file and registers itself in the command table with a
// TSetupPackCommandRegistrar at namespace scope.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QEL.SysUtils.h"
#include "Setup.Core.Package.h"

// A command line the tool cannot act on; reported with exit code 2.
class ESetupPackUsage : public Exception {
public:
  using Exception::Exception;
};

struct TSetupPackCommand {
  const char* Name;
  // One or more lines of usage text, without the program name.
  const char* Usage;
  const char* Summary;
  // Runs the command with the arguments after its name; returns the exit
  // code. Failures are thrown (Exception and its family).
  int (*Run)(const std::vector<std::string>& args);
};

class TSetupPackCommandRegistrar {
public:
  explicit TSetupPackCommandRegistrar(const TSetupPackCommand& command);
};

const std::vector<TSetupPackCommand>& SetupPackCommands();

// Helpers shared by the commands.

// Parses a level 0..9 ("--level" value).
int SetupPackParseLevel(std::string_view text);
// Replaces control characters so that a name read from a package cannot
// drive the terminal.
std::string SetupPackPrintable(std::string_view name);
// The relative path an entry is written to, split at "/" and "\"; throws
// ESetupPackUsage-free Exception for names that would leave the target folder
// (absolute paths, drive letters, ".." components) or are empty.
std::vector<std::string> SetupPackEntryPath(std::string_view name);
// Reads the whole package file (EFOpenError when it cannot be opened, the
// reader's errors when it is damaged).
std::unique_ptr<TSetupPackageReader> SetupPackRead(const std::string& package);
