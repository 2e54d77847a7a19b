// The installer's index of its product package on arbitrary bytes, over a
// fixed product decoded in the background. Every input must end in an index
// that is refused as a damaged installer, or in views that lie inside the
// decoded body; a run over an index that is not the package's own table
// must fail when it waits for the product. Anything else (a crash, a read
// outside the body, another exception, a hang) is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdlib.h>
#include <memory>
#include <string>
#include <vector>

#include "PackageFixture.h"
#include "Setup.Core.Errors.h"
#include "Setup.Core.Package.h"
#include "Setup.Core.Resources.h"

namespace {

const PackageEntries kProduct = {
    {"a.txt", "abc"}, {"Data/b.bin", std::string(70000, 'b')}, {"c", ""}};

// The resources look up the well-known folders, making the program-files
// folder: inside a sandbox of the target's own, removed at exit.
void Sandbox() {
  static char root[] = "/tmp/fuzz-index-XXXXXX";  // outlives the exit handlers
  static const bool made = [] {
    if (!::mkdtemp(root)) std::abort();
    ::setenv("SETUP_SYSROOT", root, 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
    });
    return true;
  }();
  (void)made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Sandbox();
  const std::vector<std::uint8_t> index(data, data + size);
  std::unique_ptr<TSetupResources> resources;
  try {
    resources = std::make_unique<TSetupResources>(
        BuildPackage({{"Install.xml",
                  "<setup-script><product><Settings><S name=\"ProductName\" value=\"P\"/></Settings></product>"
                  "</setup-script>"}}),
        BuildPackage(kProduct, 0), true, index);
    resources->WaitForProductChecked();
  } catch (const ESetupPackageReadError&) {
    return 0;  // refused before any run could start
  }
  // Every name the index may hold: the product's, and a few others.
  for (const char* name : {"a.txt", "Data/b.bin", "c", "A.TXT", "missing", ""}) {
    try {
      const TCustomSetupPackage::TEntryView view = resources->GetFileView(name);
      volatile std::uint8_t sum = 0;
      for (std::int64_t i = 0; i < view.Size; ++i) sum = sum + view.Data[i];  // inside the body, or ASan says so
    } catch (const EInstallerInstallError&) {
      // "Cannot locate": a name neither the index nor the package holds
    } catch (const ESetupPackageReadError&) {
    } catch (const EReadError&) {
    }
  }
  bool whole = true;
  try {
    resources->WaitForProduct();
  } catch (const ESetupPackageReadError&) {
    whole = false;
  }
  // Only the package's own table lets the product through.
  TSetupPackageReader reader(*BuildPackage(kProduct, 0));
  const bool own = std::string_view(reinterpret_cast<const char*>(data), size) == reader.TableBytes();
  if (whole != own) std::abort();
  return 0;
}
