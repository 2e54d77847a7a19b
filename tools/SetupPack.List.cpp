// setup-pack list PKG
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "SetupPack.h"

namespace {

int Run(const std::vector<std::string>& args) {
  if (args.size() != 1) throw ESetupPackUsage("expected one package");
  auto reader = SetupPackRead(args[0]);
  const auto& table = reader->FileTable();
  for (int i = 0; i < table.Count(); ++i) {
    const auto& item = table.Items(i);
    std::printf("%" PRId64 "\t%s\n", item.Size, SetupPackPrintable(item.Name).c_str());
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

const TSetupPackCommandRegistrar registrar({
    "list",
    "setup-pack list PKG\n"
    "  Prints one line per entry in table order: SIZE, a tab, NAME.",
    "list the entries of a package",
    Run,
});

}  // namespace
