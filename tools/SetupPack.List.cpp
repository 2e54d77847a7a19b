// setup-pack list FILE: the entries of a package, or the resources of an
// installer with the entries of the packages it carries.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "QEL.Classes.Stream.h"
#include "QEL.Text.h"
#include "ResourceBundle.h"
#include "SetupPack.h"

namespace {

void PrintEntries(const TSetupPackageReader& reader, const char* indent) {
  const auto& table = reader.FileTable();
  for (int i = 0; i < table.Count(); ++i) {
    const auto& item = table.Items(i);
    std::printf("%s%" PRId64 "\t%s\n", indent, item.Size, SetupPackPrintable(item.Name).c_str());
  }
}

bool IsPackageResource(const std::string& name) { return SameTextAscii(name, "SETUP") || SameTextAscii(name, "PRODUCT"); }

int Run(const std::vector<std::string>& args) {
  if (args.size() != 1) throw ESetupPackUsage("expected one package or installer");
  const std::string& path = args[0];
  platform::ResourceBundle bundle;
  const platform::BundleStatus status = bundle.Open(path);
  // A file without a bundle is read as a package, which tells what is wrong
  // with it, an unopenable file included.
  if (status.code == platform::BundleErrc::NoBundle || status.code == platform::BundleErrc::CannotOpen) {
    bundle.Close();
    PrintEntries(*SetupPackRead(path), "");
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (!status) throw Exception(status.message);

  // An installer: its resources in table order, each package followed by its
  // entries. Every resource read is checked against its own checksum.
  for (std::size_t i = 0; i < bundle.Count(); ++i) {
    const platform::BundleEntry& entry = bundle.Entry(i);
    const std::string name = SetupPackPrintable(entry.name);
    if (!IsPackageResource(entry.name)) {
      std::printf("%s\t%" PRIu64 "\n", name.c_str(), std::uint64_t(entry.size));
      continue;
    }
    std::vector<std::uint8_t> bytes;
    if (const platform::BundleStatus read = bundle.Read(entry, bytes); !read) throw Exception(read.message);
    TMemoryStream stream;
    stream.Write(bytes.data(), std::int64_t(bytes.size()));
    stream.Seek(0, TSeekOrigin::soBeginning);
    bytes = {};
    std::unique_ptr<TSetupPackageReader> reader;
    try {
      reader = std::make_unique<TSetupPackageReader>(stream);
    } catch (const Exception& e) {
      throw Exception(Format("the package \"%s\" of \"%s\": %s", name, path, e.Message()));
    }
    std::printf("%s\t%" PRIu64 "\tpackage of %d entries\n", name.c_str(), std::uint64_t(entry.size),
                reader->FileTable().Count());
    PrintEntries(*reader, "\t");
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

const TSetupPackCommandRegistrar registrar({
    "list",
    "setup-pack list FILE\n"
    "  A package: one line per entry in table order, SIZE, a tab, NAME.\n"
    "  An installer: one line per resource of its bundle in table order, NAME,\n"
    "  a tab, SIZE (bytes in the installer); the packages SETUP and PRODUCT add\n"
    "  a tab and \"package of N entries\", and are followed by their entries,\n"
    "  each a tab, SIZE (unpacked), a tab, NAME.",
    "list the entries of a package or the contents of an installer",
    Run,
});

}  // namespace
