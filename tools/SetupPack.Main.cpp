/*
 * Dispatches the first argument to a subcommand and turns what it throws into an exit code: 2 for
 * usage errors, 1 for any other exception, or the command's own return value. It also holds the
 * helpers the commands share: level parsing, printable names, splitting entry names into paths,
 * and opening a package. Each command file registers itself with a TSetupPackCommandRegistrar at
 * namespace scope. That registrar pushes into a function-local static table, which exists on first
 * use whatever order the files are initialized in.
 */
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "SetupPack.h"
#include "QEL.Text.h"
#include "QEL.Utils.Stream.h"

namespace {

std::vector<TSetupPackCommand>& Table() {
  static std::vector<TSetupPackCommand> commands;
  return commands;
}

void PrintUsage(std::FILE* to) {
  std::fprintf(to, "Usage: setup-pack COMMAND ARGUMENTS...\n\nCommands:\n");
  // Summaries come first, one line each with names padded to 10 columns; then every command's full
  // usage text follows.
  for (const auto& c : SetupPackCommands()) std::fprintf(to, "  %-10s %s\n", c.Name, c.Summary);
  std::fprintf(to, "\n");
  for (const auto& c : SetupPackCommands()) std::fprintf(to, "%s\n", c.Usage);
  std::fprintf(to, "\nRun \"setup-pack COMMAND --help\" for one command.\n");
}

// "help" counts only as the first argument; after a command name, only --help and -h are
// recognized.
bool IsHelp(const std::string& a) { return a == "--help" || a == "-h" || a == "help"; }

}  // namespace

TSetupPackCommandRegistrar::TSetupPackCommandRegistrar(const TSetupPackCommand& command) {
  Table().push_back(command);
}

const std::vector<TSetupPackCommand>& SetupPackCommands() { return Table(); }

int SetupPackParseLevel(std::string_view text) {
  int level = 0;
  // The size check allows exactly one character, so "10", "+5" and " 5" are refused before
  // parsing, and only the digits 0 to 9 get through.
  if (text.size() != 1 || !TryStrToInt(text, level) || level < 0 || level > 9)
    throw ESetupPackUsage(Format("invalid level \"%s\" (expected 0 to 9)", text));
  return level;
}

std::string SetupPackPrintable(std::string_view name) {
  std::string out(name);
  // The cast matters because char may be signed, and bytes of 0x80 and above would then compare
  // below 0x20. They are kept, so UTF-8 names pass unchanged.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

std::vector<std::string> SetupPackEntryPath(std::string_view name) {
  auto refuse = [&](const char* why) {
    return Exception(Format("refusing entry \"%s\": %s", SetupPackPrintable(name), why));
  };
  if (name.find('\0') != std::string_view::npos) throw refuse("the name contains a NUL character");
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) throw refuse("the name is an absolute path");
  // Any character followed by ':' is refused, e.g. "C:x" or "a:b".
  if (name.size() >= 2 && name[1] == ':') throw refuse("the name starts with a drive");
  std::vector<std::string> parts;
  std::string part;
  // Each separator closes a part: "a\\.\\b" gives {"a","b"}, and "x//y" drops the empty part. A
  // ".." part throws even where the whole name would stay inside, as in "a/../b".
  auto flush = [&] {
    if (part == "..") throw refuse("the name leads out of the target folder");
    if (!part.empty() && part != ".") parts.push_back(part);
    part.clear();
  };
  for (char c : name) {
    if (c == '/' || c == '\\')
      flush();
    else
      part += c;
  }
  flush();
  // Reached for names made only of "." parts and separators after the first character, e.g. "./"
  // or ".".
  if (parts.empty()) throw refuse("the name is empty");
  return parts;
}

std::unique_ptr<TSetupPackageReader> SetupPackRead(const std::string& package) {
  TQELBufferedFileStreamPtr file = qeStreamCreateReader(package);
  return std::make_unique<TSetupPackageReader>(*file);
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    PrintUsage(stderr);
    return 2;
  }
  if (IsHelp(args[0])) {
    PrintUsage(stdout);
    return 0;
  }
  const TSetupPackCommand* command = nullptr;
  for (const auto& c : SetupPackCommands())
    if (args[0] == c.Name) command = &c;
  if (!command) {
    std::fprintf(stderr, "setup-pack: unknown command \"%s\" (see setup-pack --help)\n",
                 SetupPackPrintable(args[0]).c_str());
    return 2;
  }
  args.erase(args.begin());
  // Every remaining argument is scanned, even after "--". So "extract PKG -C DIR -- --help" prints
  // usage instead of extracting an entry named "--help".
  for (const auto& a : args)
    if (a == "--help" || a == "-h") {
      std::printf("%s\n", command->Usage);
      return 0;
    }
  try {
    return command->Run(args);
  } catch (const ESetupPackUsage& e) {
    std::fprintf(stderr, "setup-pack: %s (see setup-pack %s --help)\n", e.what(), command->Name);
    return 2;
  } catch (const std::bad_alloc&) {
    // Falls through to the final return, exiting with 1.
    std::fprintf(stderr, "setup-pack: out of memory\n");
  } catch (const std::exception& e) {
    std::string msg = e.what();
    // One line: finished messages may carry CR LF before a context line.
    for (char& c : msg)
      if (c == '\r' || c == '\n') c = ' ';
    std::fprintf(stderr, "setup-pack: %s\n", msg.c_str());
  }
  return 1;
}
