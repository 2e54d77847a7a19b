// setup-pack create OUT [--level N] ENTRY...
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "QEL.Text.h"
#include "QEL.Utils.FileSystem.h"
#include "SetupPack.h"

namespace {

namespace fs = std::filesystem;

// Name is the entry's name inside the package; Path is the file on disk whose bytes become the
// entry.
struct TEntrySpec {
  std::string Name;
  std::string Path;
};

// "NAME=PATH" (split at the first "=") or "PATH", named after the file.
TEntrySpec ParseEntry(const std::string& arg) {
  TEntrySpec e;
  // Splits at the first "=", so "a=b=c" gives name "a" and path "b=c". A path that contains "="
  // must therefore be given in the NAME=PATH form.
  const auto eq = arg.find('=');
  if (eq != std::string::npos) {
    e.Name = arg.substr(0, eq);
    e.Path = arg.substr(eq + 1);
    if (e.Name.empty()) throw ESetupPackUsage(Format("entry \"%s\" has an empty name", arg));
  } else {
    e.Path = arg;
    // "bin/app.exe" gives "app.exe". A path ending in a separator has an empty filename and is
    // rejected below.
    e.Name = fs::path(arg).filename().string();
  }
  if (e.Path.empty()) throw ESetupPackUsage(Format("entry \"%s\" has no file", arg));
  if (e.Name.empty()) throw ESetupPackUsage(Format("cannot name an entry after \"%s\"; use NAME=PATH", arg));
  return e;
}

int Run(const std::vector<std::string>& args) {
  std::string out;
  int level = 4;
  std::vector<TEntrySpec> entries;
  // Set to false by "--": after it, arguments starting with "-" are taken as the output or as
  // entries.
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options && a == "--") {
      options = false;
    } else if (options && a == "--level") {
      if (++i == args.size()) throw ESetupPackUsage("--level needs a value");
      level = SetupPackParseLevel(args[i]);
    } else if (options && a.rfind("--level=", 0) == 0) {
      level = SetupPackParseLevel(a.substr(8));
    } else if (options && a.size() > 1 && a[0] == '-') {
      throw ESetupPackUsage(Format("unknown option \"%s\"", a));
    } else if (out.empty()) {
      out = a;
    } else {
      entries.push_back(ParseEntry(a));
    }
  }
  if (out.empty()) throw ESetupPackUsage("missing output package");

  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Counted in UTF-16 units. The message shows only the first 40 bytes of the name.
    if (Utf16Length(entries[i].Name) > 0xFFFF)
      throw Exception(Format("entry name is longer than 65535 characters: %s", entries[i].Name.substr(0, 40)));
    // Compares each pair once, without regard to case, so "Readme.txt" and "README.TXT" clash.
    // This happens before any file is read.
    for (std::size_t j = 0; j < i; ++j)
      if (SameText(entries[i].Name, entries[j].Name))
        throw Exception(Format("duplicate entry name \"%s\" (names are compared without regard to case)",
                               entries[i].Name));
  }

  TSetupPackageBuilder builder(SetupPackageKey);
  for (const auto& e : entries) {
    // A negative value means the attributes could not be read; errno then describes why.
    const std::int64_t attributes = qeFileGetAttr(e.Path);
    if (attributes < 0) throw EFOpenError(e.Path, platform::ErrorMessage(errno));
    if (attributes & platform::attr::SymLink)
      throw Exception(Format("\"%s\" is a symbolic link; name the file it points to", e.Path));
    if (attributes & (platform::attr::Directory | platform::attr::System))
      throw Exception(Format("\"%s\" is not a regular file", e.Path));
    // Each file is read whole into memory and added in command-line order.
    TMemoryStream data;
    data.LoadFromFile(e.Path);
    builder.Add(data, e.Name);
  }

  // Written whole beside the target and renamed over it, so a failure never
  // leaves a damaged package under the final name or destroys an earlier one.
  TMemoryStream package;
  // The whole package is built in memory first, so a failure here leaves OUT untouched.
  builder.Commit(package, level);
  if (!platform::WriteFileAtomic(qeSystemPath(out),
                                 std::string_view(reinterpret_cast<const char*>(package.Memory()),
                                                  static_cast<std::size_t>(package.Size()))))
    throw Exception(Format("cannot write \"%s\": %s", out, platform::ErrorMessage(errno)));
  return 0;
}

// Registers the "create" command with its usage text, its summary and Run.
const TSetupPackCommandRegistrar registrar({
    "create",
    "setup-pack create OUT [--level N] ENTRY...\n"
    "  Writes the package OUT with one entry per ENTRY, in the order given.\n"
    "  ENTRY is PATH (the entry is named after the file) or NAME=PATH (split at\n"
    "  the first \"=\"). Names may contain folders (\"Skins/dark.png\").\n"
    "  --level N   compression level 0 to 9 (default 4)",
    "write a package from files",
    Run,
});

}  // namespace
