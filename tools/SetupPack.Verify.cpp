// setup-pack verify PKG
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "SetupPack.h"

namespace {

int Run(const std::vector<std::string>& args) {
  if (args.size() != 1) throw ESetupPackUsage("expected one package");
  auto reader = SetupPackRead(args[0]);
  // Reading checked the size and the checksum; extracting every entry checks
  // that the table points inside the body.
  const auto& table = reader->FileTable();
  const std::int64_t bodySize = reader->Body().Size();
  for (int i = 0; i < table.Count(); ++i) {
    const auto& item = table.Items(i);
    if (item.Offset < 0 || item.Size < 0 || item.Offset > bodySize || item.Size > bodySize - item.Offset)
      throw EReadError();
    std::unique_ptr<TMemoryStream> data;
    reader->Extract(item.Name, data);
  }
  std::printf("OK\n");
  return 0;
}

const TSetupPackCommandRegistrar registrar({
    "verify",
    "setup-pack verify PKG\n"
    "  Reads the whole package and checks it: prints OK, or the error and exits 1.",
    "check a package",
    Run,
});

}  // namespace
