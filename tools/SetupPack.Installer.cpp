// setup-pack installer --stub EXE --setup DIR --product DIR -o OUT [--level N] [--ui DIR | --no-ui]
//
// Checks the two folders and the window module (SetupPackCheckFolders) and,
// when nothing is wrong, packs every file of the setup folder into the
// package "SETUP" and every file of the product folder into "PRODUCT", and
// appends both to a copy of the setup executable (the stub) as its resource
// bundle, together with the window module and its resources (every file of
// the --ui folder, named after the file). The result is the installer,
// written atomically and marked executable.
//
// The product's files go into their package in the order the setup script
// installs them, so that the installer can write each one as soon as the
// decoder has passed it; a copy of the package's table goes beside it as
// the resource SetupProductIndexResource, for the installer to find them
// by before the decode reaches the table at the body's end.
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
#include "Setup.Core.Script.h"
#include "SetupPack.h"

namespace {

namespace fs = std::filesystem;

struct TBuiltPackage {
  std::vector<std::uint8_t> Bytes;
  std::vector<std::uint8_t> Table;  // the file table as it lies in the body
};

TBuiltPackage BuildPackage(const std::vector<TSetupPackFolderEntry>& entries, int level) {
  TSetupPackageBuilder builder(SetupPackageKey);
  for (const auto& e : entries) {
    TMemoryStream data;
    data.LoadFromFile(e.Path.string());  // EFOpenError when unreadable
    builder.Add(data, e.Name);
  }
  TMemoryStream out;
  builder.Commit(out, level);
  const std::string_view table = builder.TableBytes();
  return {std::vector<std::uint8_t>(out.Memory(), out.Memory() + out.Size()),
          std::vector<std::uint8_t>(table.begin(), table.end())};
}

}  // namespace

std::vector<TSetupPackFolderEntry> SetupPackInstallOrder(std::vector<TSetupPackFolderEntry> files,
                                                         const TSetupScript& script) {
  // Names compare as the package finds them: without regard to case.
  std::map<std::string, std::size_t> byName;
  for (std::size_t i = 0; i < files.size(); ++i) byName.emplace(LowerCase(files[i].Name), i);
  std::vector<TSetupPackFolderEntry> ordered;
  ordered.reserve(files.size());
  std::vector<bool> placed(files.size(), false);
  const TSetupScriptGroup& components = script.Components;
  for (int i = 0; i < components.Count(); ++i) {
    const auto found = byName.find(LowerCase(components.Items(i).GetSource()));
    if (found == byName.end() || placed[found->second]) continue;
    placed[found->second] = true;
    ordered.push_back(files[found->second]);
  }
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!placed[i]) ordered.push_back(std::move(files[i]));
  return ordered;
}

namespace {

// The setup folder's script, checked already; null when it cannot be read,
// which leaves the product's files in name order.
std::unique_ptr<TSetupScript> ReadScript(const TSetupPackFolder& setup) {
  for (const auto& e : setup.Files) {
    if (CompareText(e.Name, "Install.xml") != 0) continue;
    try {
      TMemoryStream data;
      data.LoadFromFile(e.Path.string());
      auto script = std::make_unique<TSetupScript>();
      script->LoadChecked(std::string(reinterpret_cast<const char*>(data.Memory()), std::size_t(data.Size())));
      return script;
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  return nullptr;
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
  bool noWindow = false;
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
    else if (a == "--no-ui") noWindow = true;
    else if (a == "--level") level = SetupPackParseLevel(value(i, a));
    else if (a.rfind("--level=", 0) == 0) level = SetupPackParseLevel(a.substr(8));
    else if (!a.empty() && a[0] == '-') throw ESetupPackUsage(Format("unknown option \"%s\"", a));
    else throw ESetupPackUsage(Format("unexpected argument \"%s\"", a));
  }
  if (stub.empty()) throw ESetupPackUsage("missing --stub");
  if (setupDir.empty()) throw ESetupPackUsage("missing --setup");
  if (productDir.empty()) throw ESetupPackUsage("missing --product");
  if (out.empty()) throw ESetupPackUsage("missing -o");
  if (noWindow && !uiDir.empty()) throw ESetupPackUsage("--ui and --no-ui exclude each other");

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
  const TSetupPackCheckResult checked = SetupPackCheckFolders(setupDir, productDir, stub, uiDir, noWindow);
  if (checked.Errors)
    throw Exception(Format("%s; no installer written", SetupPackCountText(checked.Errors, checked.Warnings)));
  const auto setupPackage = BuildPackage(checked.Setup.Files, level);
  const std::unique_ptr<TSetupScript> script = ReadScript(checked.Setup);
  const auto productPackage =
      BuildPackage(script ? SetupPackInstallOrder(checked.Product.Files, *script) : checked.Product.Files, level);

  // The window module and its resources: every file of its folder.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> extra;
  if (!checked.WindowFolder.empty())
    for (const auto& e : SetupPackCollectFolder(checked.WindowFolder, "window module").Files) {
      if (e.Name.find('/') != std::string::npos || CompareText(e.Name, "SETUP") == 0 ||
          CompareText(e.Name, "PRODUCT") == 0 || CompareText(e.Name, SetupProductIndexResource) == 0)
        throw Exception(Format("\"%s\" cannot be a resource of the installer", SetupPackPrintable(e.Name)));
      TMemoryStream data;
      data.LoadFromFile(e.Path.string());
      extra.emplace_back(e.Name, std::vector<std::uint8_t>(data.Memory(), data.Memory() + data.Size()));
    }
  std::vector<platform::BundleResource> resources = {{"SETUP", setupPackage.Bytes},
                                                      {"PRODUCT", productPackage.Bytes},
                                                      {std::string(SetupProductIndexResource), productPackage.Table}};
  for (const auto& [name, bytes] : extra) resources.push_back({name, bytes});
  const platform::BundleStatus status = platform::WriteBundle(out, executable, resources);
  if (!status) throw Exception(status.message);
  return 0;
}

const TSetupPackCommandRegistrar registrar({
    "installer",
    "setup-pack installer --stub EXE --setup DIR --product DIR -o OUT [--level N]\n"
    "                     [--ui DIR | --no-ui]\n"
    "  Writes the installer OUT: a copy of the setup executable EXE carrying the\n"
    "  package SETUP (every file below DIR of --setup), the package PRODUCT\n"
    "  (every file below DIR of --product) and the window module. Entries are\n"
    "  named by their paths relative to their folder, with \"/\" between\n"
    "  folders, in sorted order; no two names in the two packages may be equal\n"
    "  without regard to case. First runs every check of \"setup-pack check\"\n"
    "  and prints its findings; on any error it writes nothing.\n"
    "  --level N   compression level 0 to 9 (default 4)\n"
    "  --ui DIR    the window module and its resources: every file of DIR becomes\n"
    "              a resource named after the file (default: the folder\n"
    "              \"setup-ui\" beside EXE, which must then exist)\n"
    "  --no-ui     no window module: the installer runs only unattended\n"
    "              (/AUTO /SILENT)",
    "make an installer from a setup executable and two folders",
    Run,
});

}  // namespace
