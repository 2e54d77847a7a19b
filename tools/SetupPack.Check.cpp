// setup-pack check SETUP PRODUCT [--stub EXE] [--ui DIR | --no-ui]
//
// The checks "setup-pack installer" runs before it writes anything, on their
// own: every error and warning with its file and line, nothing written.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "PackagingChecks.h"
#include "QEL.Classes.Stream.h"
#include "QEL.Text.h"
#include "SetupPack.h"

namespace {

namespace fs = std::filesystem;

// The installer looks an entry up in the product package first and then in
// the setup package, without regard to case: a name given twice, in one
// package or across both, would hide one of the files.
void CheckNames(const std::vector<TSetupPackFolderEntry>& setup, const std::vector<TSetupPackFolderEntry>& product) {
  // Orders names by CompareText, so two names that differ only in case count as the same key in
  // the map and the second one cannot be inserted.
  struct TCaseLess {
    bool operator()(const std::string& a, const std::string& b) const { return CompareText(a, b) < 0; }
  };
  // Maps each entry name to "SETUP:name" or "PRODUCT:name", which is used to quote the earlier
  // entry when a clash is found.
  std::map<std::string, std::string, TCaseLess> seen;  // name -> where it came from
  auto add = [&](const std::vector<TSetupPackFolderEntry>& entries, const char* package) {
    for (const auto& e : entries) {
      const std::string where = Format("%s:%s", package, e.Name);
      // emplace never replaces an existing key: inserted is false when a name equal without regard
      // to case is already present, and found then points at that earlier entry.
      auto [found, inserted] = seen.emplace(e.Name, where);
      if (!inserted)
        throw Exception(Format("entry names \"%s\" and \"%s\" are the same without regard to case",
                               SetupPackPrintable(found->second), SetupPackPrintable(where)));
    }
  };
  // The setup entries are added first, so in a clash across the two packages the setup entry is
  // quoted first. The first clash throws at once, and later clashes are not reported.
  add(setup, "SETUP");
  add(product, "PRODUCT");
}

// For example, Plural(1, "error", "errors") gives "1 error" and Plural(3, "error", "errors") gives
// "3 errors".
std::string Plural(int n, const char* one, const char* many) {
  return Format("%d %s", std::int64_t(n), n == 1 ? std::string(one) : std::string(many));
}

int Run(const std::vector<std::string>& args) {
  std::string setupDir, productDir, stub, uiDir;
  bool noWindow = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i onto the option's value so that the loop skips it. A missing or empty value is a
    // usage error: a lone "--stub" gives "--stub needs a value".
    auto value = [&]() -> const std::string& {
      if (++i == args.size() || args[i].empty()) throw ESetupPackUsage(Format("%s needs a value", a));
      return args[i];
    };
    // Any other argument that starts with "-" is rejected. The first plain argument is the setup
    // folder, the second is the product folder, and a third is an error.
    if (a == "--stub") stub = value();
    else if (a == "--ui") uiDir = value();
    else if (a == "--no-ui") noWindow = true;
    else if (!a.empty() && a[0] == '-') throw ESetupPackUsage(Format("unknown option \"%s\"", a));
    else if (setupDir.empty()) setupDir = a;
    else if (productDir.empty()) productDir = a;
    else throw ESetupPackUsage(Format("unexpected argument \"%s\"", a));
  }
  // The setup folder is filled first, so an empty productDir also covers the case where no folder
  // was given at all.
  if (productDir.empty()) throw ESetupPackUsage("expected a setup folder and a product folder");
  // This is checked after parsing, so the conflict is found whatever order the two options come
  // in.
  if (noWindow && !uiDir.empty()) throw ESetupPackUsage("--ui and --no-ui exclude each other");
  const TSetupPackCheckResult result = SetupPackCheckFolders(setupDir, productDir, stub, uiDir, noWindow);
  // Only errors fail the run; warnings alone still lead to "OK". The count summary follows the
  // finding lines that SetupPackCheckFolders has already written.
  if (result.Errors) {
    std::fprintf(stderr, "setup-pack: %s\n", SetupPackCountText(result.Errors, result.Warnings).c_str());
    return 1;
  }
  std::printf("OK\n");
  // If stdout cannot be flushed, "OK" may not have reached the reader, so the exit code is 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// A namespace-scope object that registers the "check" command with its usage text, its one-line
// summary and Run.
const TSetupPackCommandRegistrar registrar({
    "check",
    "setup-pack check SETUP PRODUCT [--stub EXE] [--ui DIR | --no-ui]\n"
    "  Checks the setup folder SETUP and the product folder PRODUCT as\n"
    "  \"setup-pack installer\" does before it writes anything, and writes\n"
    "  nothing. Each finding is one line on standard error,\n"
    "  FILE[:LINE]: error|warning: TEXT. Prints OK when there is no error\n"
    "  (warnings allowed); exits 1 when there is one.\n"
    "  --stub EXE  also check that the window module is in the folder\n"
    "              \"setup-ui\" beside EXE\n"
    "  --ui DIR    also check that DIR holds the window module\n"
    "  --no-ui     the installer will carry no window module: only what an\n"
    "              unattended run (/AUTO /SILENT) needs is required",
    "check a setup folder and a product folder for mistakes",
    Run,
});

}  // namespace

// For example, (2, 1) gives "2 errors, 1 warning", (0, 3) gives "3 warnings", and (0, 0) gives an
// empty string.
std::string SetupPackCountText(int errors, int warnings) {
  std::string text;
  if (errors) text = Plural(errors, "error", "errors");
  if (warnings) text += (text.empty() ? "" : ", ") + Plural(warnings, "warning", "warnings");
  return text;
}

TSetupPackCheckResult SetupPackCheckFolders(const std::string& setupFolder, const std::string& productFolder,
                                            const std::string& stub, const std::string& uiFolder, bool noWindow) {
  TSetupPackCheckResult result;
  result.Setup = SetupPackCollectFolder(setupFolder, "setup");
  result.Product = SetupPackCollectFolder(productFolder, "product");
  // A name clash throws here, before any diagnostic exists. It ends the check instead of counting
  // as an error.
  CheckNames(result.Setup.Files, result.Product.Files);

  TPackCheckInput input;
  input.SetupFolder = result.Setup.Shown;
  input.ProductFolder = result.Product.Shown;
  for (const auto& e : result.Setup.Files) input.SetupNames.push_back(e.Name);
  for (const auto& e : result.Product.Files) input.ProductNames.push_back(e.Name);
  // The empty folders of both packages go into one list, each one shown as a path under its own
  // folder.
  for (const auto& f : result.Setup.EmptyFolders) input.EmptyFolders.push_back(SetupPackShownPath(input.SetupFolder, f));
  for (const auto& f : result.Product.EmptyFolders)
    input.EmptyFolders.push_back(SetupPackShownPath(input.ProductFolder, f));
  // Captures result by reference and looks the name up exactly, in linear order. The whole file is
  // read into memory. An unknown name throws, and CheckPackaging turns that into an error of the
  // file.
  input.ReadSetupFile = [&](const std::string& name) {
    for (const auto& e : result.Setup.Files)
      if (e.Name == name) {
        TMemoryStream data;
        data.LoadFromFile(e.Path.string());
        return std::string(reinterpret_cast<const char*>(data.Memory()), std::size_t(data.Size()));
      }
    throw Exception("no such file");
  };
  // Also tells CheckPackaging not to require the wizard's pictures and texts.
  input.Window = !noWindow;
  std::vector<TPackDiagnostic> found = CheckPackaging(input);

  // The window module: given, or beside the stub, where the build puts it.
  if (!noWindow) {
    // --ui wins: the stub is consulted only when no folder was given.
    std::string folder = uiFolder;
    if (folder.empty() && !stub.empty()) {
      const fs::path beside = fs::path(stub).parent_path() / "setup-ui";
      std::error_code ec;
      // The error_code form does not throw, so a path that cannot be examined counts as not a
      // folder.
      if (fs::is_directory(beside, ec)) {
        folder = beside.string();
      } else {
        found.push_back({TPackDiagnostic::TKind::Error, stub, 0,
                         Format("no window module: there is no folder \"%s\" beside the stub; give its folder with "
                                "--ui DIR, or --no-ui for an installer that only runs unattended (/AUTO /SILENT)",
                                beside.string())});
      }
    }
    if (!folder.empty()) {
      std::error_code ec;
      if (!fs::is_directory(folder, ec)) {
        found.push_back(
            {TPackDiagnostic::TKind::Error, folder, 0, "the window module folder is not a folder that can be read"});
      } else {
        for (auto& d : CheckWindowModule(folder, SetupPackShownPath(folder, ""))) found.push_back(std::move(d));
        // WindowFolder is set only when the folder exists, whatever the module check found.
        result.WindowFolder = folder;
      }
    }
  }

  // Each finding is counted by kind and printed in the order it was found: the packaging findings
  // first, then the window module ones.
  for (const TPackDiagnostic& d : found) {
    (d.Kind == TPackDiagnostic::TKind::Error ? result.Errors : result.Warnings)++;
    std::fprintf(stderr, "%s\n", SetupPackPrintable(d.Text()).c_str());
  }
  return result;
}
