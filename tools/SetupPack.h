// setup-pack: the packager's command-line tool. Each subcommand lives in its
// own file and registers itself in the command table with a
// TSetupPackCommandRegistrar at namespace scope.
#pragma once

#include <cstdint>
#include <filesystem>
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

// The files of a setup or product folder, as they go into a package.
struct TSetupPackFolderEntry {
  std::string Name;  // relative to the folder, "/" between components
  std::filesystem::path Path;
};
struct TSetupPackFolder {
  std::string Shown;  // the folder as given, for messages (no trailing "/")
  std::vector<TSetupPackFolderEntry> Files;  // sorted by name (byte order)
  // Folders below it that hold no file at any depth, relative, "/" between
  // components; only the outermost of nested ones.
  std::vector<std::string> EmptyFolders;
};
// Every file below folder. Throws for a folder that cannot be read or holds
// no file, a symbolic link, anything but a regular file or folder, and a
// name that is not UTF-8 or is too long for a package. what names the
// folder in messages ("setup", "product").
TSetupPackFolder SetupPackCollectFolder(const std::string& folder, const char* what);
// folder and name joined with one "/", for messages.
std::string SetupPackShownPath(const std::string& folder, const std::string& name);

// Reads the setup and product folders and runs every check of
// PackagingChecks.h on them, and on the window module: the folder uiFolder
// when given, else the folder "setup-ui" beside stub when stub is given
// (its absence is an error), else none is checked. With noWindow the
// installer carries no window module and shows no window. Prints every
// finding on standard error. Throws, before any check, for a folder that
// cannot be read and for two entries whose names are equal without regard
// to case.
struct TSetupPackCheckResult {
  TSetupPackFolder Setup, Product;
  std::string WindowFolder;  // the window module's folder, "" for none
  int Errors = 0, Warnings = 0;
};
TSetupPackCheckResult SetupPackCheckFolders(const std::string& setupFolder, const std::string& productFolder,
                                            const std::string& stub, const std::string& uiFolder, bool noWindow);
// The files of a product folder in the order the script installs them (the
// first component naming each, without regard to case), then those it does
// not name, in the order given.
class TSetupScript;
std::vector<TSetupPackFolderEntry> SetupPackInstallOrder(std::vector<TSetupPackFolderEntry> files,
                                                         const TSetupScript& script);
// "1 error, 2 warnings" ("" for none of either).
std::string SetupPackCountText(int errors, int warnings);
