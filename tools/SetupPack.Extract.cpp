// setup-pack extract PKG -C DIR [NAME...]
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "QEL.Text.h"
#include "SetupPack.h"
#include "QEL.Utils.FileSystem.h"
#include "QEL.Utils.Stream.h"

namespace {

namespace fs = std::filesystem;

// The first argument that is not an option is the package, and the rest are entry names. After
// "--", arguments starting with "-" count as names. A lone "-" is positional because of the size
// check. A repeated -C replaces the earlier folder.
int Run(const std::vector<std::string>& args) {
  std::string package, dir;
  std::vector<std::string> names;
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options && a == "--") {
      options = false;
    } else if (options && a == "-C") {
      if (++i == args.size()) throw ESetupPackUsage("-C needs a folder");
      dir = args[i];
    } else if (options && a.size() > 1 && a[0] == '-') {
      throw ESetupPackUsage(Format("unknown option \"%s\"", a));
    } else if (package.empty()) {
      package = a;
    } else {
      names.push_back(a);
    }
  }
  if (package.empty()) throw ESetupPackUsage("missing package");
  if (dir.empty()) throw ESetupPackUsage("missing -C DIR");

  auto reader = SetupPackRead(package);
  const auto& table = reader->FileTable();

  // What to write: the named entries, or every entry that a lookup by its
  // name reaches (a later duplicate is shadowed by the first).
  std::vector<std::string> wanted;
  if (names.empty()) {
    for (int i = 0; i < table.Count(); ++i) {
      const TSetupPackageFileTableItem* first;
      table.Find(table.Items(i).Name, first);
      // Entries are compared by address, so only the first entry Find reaches under each name is
      // kept.
      if (first == &table.Items(i)) wanted.push_back(first->Name);
    }
  } else {
    for (const auto& n : names)
      if (!reader->Contains(n)) throw Exception(Format("no entry \"%s\" in %s", n, package));
    wanted = names;
  }
  // Check every target before anything is written.
  std::vector<fs::path> targets;
  for (const auto& n : wanted) {
    fs::path p(dir);
    // SetupPackEntryPath throws for names that would leave DIR, so a bad name aborts before any
    // write. For example, "./a//b" becomes DIR/a/b, while "a/../b" is refused.
    for (const auto& part : SetupPackEntryPath(n)) p /= part;
    targets.push_back(p);
  }

  // Each entry is decoded whole into memory, its folders are created, then it is written. A name
  // given twice on the command line is written twice.
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    std::unique_ptr<TMemoryStream> data;
    reader->Extract(wanted[i], data);
    if (targets[i].has_parent_path() && !qeForceDirectories(targets[i].parent_path().string()))
      throw Exception(Format("cannot create folder \"%s\": %s", targets[i].parent_path().string(),
                             platform::ErrorMessage(errno)));
    TQELBufferedFileStreamPtr out = qeStreamCreateWriter(targets[i].string());
    out->CopyFrom(*data, data->GetSize());
    out->Close();
  }
  return 0;
}

const TSetupPackCommandRegistrar registrar({
    "extract",
    "setup-pack extract PKG -C DIR [NAME...]\n"
    "  Writes the named entries (all when none is named) under DIR, creating\n"
    "  subfolders for names with \"/\" or \"\\\". Names that would leave DIR are refused.",
    "write entries of a package to files",
    Run,
});

}  // namespace
