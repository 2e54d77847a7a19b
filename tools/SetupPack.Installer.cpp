// setup-pack installer --stub EXE --setup DIR --product DIR -o OUT [--level N] [--ui DIR]
//
// Packs every file of the setup folder into the package "SETUP" and every file
// of the product folder into "PRODUCT", and appends both to a copy of the
// setup executable (the stub) as its resource bundle, together with the
// window module and its resources (every file of the --ui folder, named after
// the file). The result is the
// installer, written atomically and marked executable.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "QEL.Classes.Stream.h"
#include "QEL.Text.h"
#include "ResourceBundle.h"
#include "Setup.Core.Package.h"
#include "SetupPack.h"

namespace {

namespace fs = std::filesystem;

struct TFolderEntry {
  std::string Name;  // relative to the folder, "/" between components
  fs::path Path;
};

std::string ErrorText(const std::error_code& ec) { return ec.message(); }

// Every file below folder, named by its path relative to it, sorted by name
// (byte order) so that the same folder always gives the same package.
std::vector<TFolderEntry> CollectFolder(const std::string& folder, const char* what) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0)
    throw Exception(Format("cannot read the %s folder \"%s\": %s", what, folder, std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) throw Exception(Format("the %s folder \"%s\" is not a folder", what, folder));

  std::vector<TFolderEntry> entries;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  if (ec) throw Exception(Format("cannot read the %s folder \"%s\": %s", what, folder, ErrorText(ec)));
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(status)) continue;
    if (fs::is_symlink(status))
      throw Exception(Format("\"%s\" is a symbolic link; a package holds only files", SetupPackPrintable(path.string())));
    if (!fs::is_regular_file(status))
      throw Exception(Format("\"%s\" is not a regular file", SetupPackPrintable(path.string())));
    std::string name = path.lexically_relative(folder).generic_string();
    if (!IsValidUtf8(name))
      throw Exception(
          Format("the file name \"%s\" is not valid UTF-8", SetupPackPrintable(Utf16ToUtf8(Utf8ToUtf16(name)))));
    if (Utf16Length(name) > 0xFFFF)
      throw Exception(Format("entry name is longer than 65535 characters: %s", name.substr(0, 40)));
    entries.push_back({std::move(name), path});
  }
  if (ec) {
    const std::string where = it != end ? it->path().string() : folder;
    throw Exception(Format("cannot read the %s folder \"%s\": %s", what, SetupPackPrintable(where), ErrorText(ec)));
  }
  if (entries.empty()) throw Exception(Format("the %s folder \"%s\" holds no files", what, folder));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  return entries;
}

// The installer looks an entry up in the product package first and then in
// the setup package, without regard to case: a name given twice, in one
// package or across both, would hide one of the files.
void CheckNames(const std::vector<TFolderEntry>& setup, const std::vector<TFolderEntry>& product) {
  struct TCaseLess {
    bool operator()(const std::string& a, const std::string& b) const { return CompareText(a, b) < 0; }
  };
  std::map<std::string, std::string, TCaseLess> seen;  // name -> where it came from
  auto add = [&](const std::vector<TFolderEntry>& entries, const char* package) {
    for (const auto& e : entries) {
      const std::string where = Format("%s:%s", package, e.Name);
      auto [found, inserted] = seen.emplace(e.Name, where);
      if (!inserted)
        throw Exception(Format("entry names \"%s\" and \"%s\" are the same without regard to case",
                               SetupPackPrintable(found->second), SetupPackPrintable(where)));
    }
  };
  add(setup, "SETUP");
  add(product, "PRODUCT");
}

std::vector<std::uint8_t> BuildPackage(const std::vector<TFolderEntry>& entries, int level) {
  TSetupPackageBuilder builder(SetupPackageKey);
  for (const auto& e : entries) {
    TMemoryStream data;
    data.LoadFromFile(e.Path.string());  // EFOpenError when unreadable
    builder.Add(data, e.Name);
  }
  TMemoryStream out;
  builder.Commit(out, level);
  return std::vector<std::uint8_t>(out.Memory(), out.Memory() + out.Size());
}

std::vector<std::uint8_t> ReadStub(const std::string& stub) {
  struct stat st;
  if (::stat(stub.c_str(), &st) != 0)
    throw Exception(Format("cannot read the stub \"%s\": %s", stub, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) throw Exception(Format("the stub \"%s\" is not a regular file", stub));
  TMemoryStream data;
  data.LoadFromFile(stub);
  if (data.GetSize() == 0) throw Exception(Format("the stub \"%s\" is empty", stub));
  std::vector<std::uint8_t> out(data.Memory(), data.Memory() + data.Size());

  platform::ResourceBundle bundle;
  const platform::BundleStatus status = bundle.OpenBytes(out, stub);
  if (status.ok())
    throw Exception(Format("the stub \"%s\" already carries a resource bundle; use the bare setup executable", stub));
  if (status.code != platform::BundleErrc::NoBundle)
    throw Exception(Format("the stub \"%s\" ends in a resource bundle that cannot be read (%s)", stub, status.message));
  return out;
}

int Run(const std::vector<std::string>& args) {
  std::string stub, setupDir, productDir, out, uiDir;
  int level = 4;
  auto value = [&](std::size_t& i, const std::string& option) -> const std::string& {
    if (++i == args.size()) throw ESetupPackUsage(Format("%s needs a value", option));
    if (args[i].empty()) throw ESetupPackUsage(Format("%s needs a value", option));
    return args[i];
  };
  auto once = [](std::string& slot, const std::string& option, const std::string& v) {
    if (!slot.empty()) throw ESetupPackUsage(Format("%s given twice", option));
    slot = v;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--stub") once(stub, a, value(i, a));
    else if (a == "--setup") once(setupDir, a, value(i, a));
    else if (a == "--product") once(productDir, a, value(i, a));
    else if (a == "-o" || a == "--output") once(out, a, value(i, a));
    else if (a == "--ui") once(uiDir, a, value(i, a));
    else if (a == "--level") level = SetupPackParseLevel(value(i, a));
    else if (a.rfind("--level=", 0) == 0) level = SetupPackParseLevel(a.substr(8));
    else if (!a.empty() && a[0] == '-') throw ESetupPackUsage(Format("unknown option \"%s\"", a));
    else throw ESetupPackUsage(Format("unexpected argument \"%s\"", a));
  }
  if (stub.empty()) throw ESetupPackUsage("missing --stub");
  if (setupDir.empty()) throw ESetupPackUsage("missing --setup");
  if (productDir.empty()) throw ESetupPackUsage("missing --product");
  if (out.empty()) throw ESetupPackUsage("missing -o");

  // An installer written into one of the folders would be packed into the
  // next installer made from them.
  for (const auto& [folder, what] : {std::pair{setupDir, "setup"}, std::pair{productDir, "product"}}) {
    std::error_code ec1, ec2;
    const fs::path base = fs::weakly_canonical(folder, ec1);
    const fs::path target = fs::weakly_canonical(out, ec2);
    if (ec1 || ec2) continue;
    auto b = base.begin(), t = target.begin();
    while (b != base.end() && t != target.end() && *b == *t) ++b, ++t;
    if (b == base.end() || (b != base.end() && b->empty() && std::next(b) == base.end()))
      throw Exception(Format("the output \"%s\" lies inside the %s folder \"%s\"", out, what, folder));
  }

  // Everything is read and checked before the output is touched.
  const std::vector<std::uint8_t> executable = ReadStub(stub);
  const auto setupEntries = CollectFolder(setupDir, "setup");
  const auto productEntries = CollectFolder(productDir, "product");
  CheckNames(setupEntries, productEntries);
  const auto setupPackage = BuildPackage(setupEntries, level);
  const auto productPackage = BuildPackage(productEntries, level);

  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> extra;
  // The window module and its resources: given, or the "setup-ui" folder
  // beside the stub when the build made one.
  if (uiDir.empty()) {
    const fs::path beside = fs::path(stub).parent_path() / "setup-ui";
    std::error_code ec;
    if (fs::is_directory(beside, ec)) uiDir = beside.string();
  }
  if (!uiDir.empty())
    for (const auto& e : CollectFolder(uiDir, "window module")) {
      if (e.Name.find('/') != std::string::npos || CompareText(e.Name, "SETUP") == 0 ||
          CompareText(e.Name, "PRODUCT") == 0)
        throw Exception(Format("\"%s\" cannot be a resource of the installer", SetupPackPrintable(e.Name)));
      TMemoryStream data;
      data.LoadFromFile(e.Path.string());
      extra.emplace_back(e.Name, std::vector<std::uint8_t>(data.Memory(), data.Memory() + data.Size()));
    }
  std::vector<platform::BundleResource> resources = {{"SETUP", setupPackage}, {"PRODUCT", productPackage}};
  for (const auto& [name, bytes] : extra) resources.push_back({name, bytes});
  const platform::BundleStatus status = platform::WriteBundle(out, executable, resources);
  if (!status) throw Exception(status.message);
  return 0;
}

const TSetupPackCommandRegistrar registrar({
    "installer",
    "setup-pack installer --stub EXE --setup DIR --product DIR -o OUT [--level N]\n"
    "  Writes the installer OUT: a copy of the setup executable EXE carrying the\n"
    "  package SETUP (every file below DIR of --setup) and the package PRODUCT\n"
    "  (every file below DIR of --product). Entries are named by their paths\n"
    "  relative to their folder, with \"/\" between folders, in sorted order; no\n"
    "  two names in the two packages may be equal without regard to case.\n"
    "  --level N   compression level 0 to 9 (default 4)\n"
    "  --ui DIR    the window module and its resources: every file of DIR becomes\n"
    "              a resource named after the file (default: the folder\n"
    "              \"setup-ui\" beside EXE, when there is one)",
    "make an installer from a setup executable and two folders",
    Run,
});

}  // namespace
