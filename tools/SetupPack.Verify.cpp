// setup-pack verify FILE: a package, or an installer with its packages
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "QEL.Text.h"
#include "ResourceBundle.h"
#include "SetupPack.h"

namespace {

// Reading checked the size and the checksum; extracting every entry checks
// that the table points inside the body.
void VerifyPackage(TSetupPackageReader& reader) {
  const auto& table = reader.FileTable();
  const std::int64_t bodySize = reader.Body().Size();
  for (int i = 0; i < table.Count(); ++i) {
    const auto& item = table.Items(i);
    if (item.Offset < 0 || item.Size < 0 || item.Offset > bodySize || item.Size > bodySize - item.Offset)
      throw EReadError();
    std::unique_ptr<TMemoryStream> data;
    reader.Extract(item.Name, data);
  }
}

// The packages an installer carries, checked as a package file is; the
// product's index, when the installer has one, must be the package's own
// table byte for byte.
void VerifyBundledPackage(const platform::ResourceBundle& bundle, const char* name) {
  const platform::BundleEntry* entry = bundle.Find(name);
  if (!entry) return;
  std::vector<std::uint8_t> bytes;
  if (platform::BundleStatus status = bundle.Read(*entry, bytes); !status) throw Exception(status.message);
  TMemoryStream stream;
  stream.Write(bytes.data(), std::int64_t(bytes.size()));
  stream.Seek(0, TSeekOrigin::soBeginning);
  bytes = {};
  try {
    TSetupPackageReader reader(stream);
    VerifyPackage(reader);
    std::vector<std::uint8_t> index;
    if (SameTextAscii(name, "PRODUCT") && bundle.Find(SetupProductIndexResource)) {
      if (platform::BundleStatus status = bundle.Read(SetupProductIndexResource, index); !status)
        throw Exception(status.message);
      if (std::string_view(reinterpret_cast<const char*>(index.data()), index.size()) != reader.TableBytes())
        throw Exception(Format("its index \"%s\" does not match it", std::string(SetupProductIndexResource)));
    }
  } catch (const Exception& e) {
    throw Exception(Format("the package \"%s\" of \"%s\": %s", name, bundle.Path(), e.Message()));
  }
}

int Run(const std::vector<std::string>& args) {
  if (args.size() != 1) throw ESetupPackUsage("expected one package or installer");
  const std::string& path = args[0];
  platform::ResourceBundle bundle;
  platform::BundleStatus status = bundle.Open(path);
  // A file without a bundle is read as a package, which tells what is wrong
  // with it, an unopenable file included.
  if (status.code == platform::BundleErrc::NoBundle || status.code == platform::BundleErrc::CannotOpen) {
    bundle.Close();
    auto reader = SetupPackRead(path);
    VerifyPackage(*reader);
    std::printf("OK\n");
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (!status) throw Exception(status.message);

  // An installer: every checksum of the bundle in one pass over the file,
  // then the packages it carries.
  platform::BundleSha256 sha256{};
  status = bundle.CheckFile({.sha256 = true, .stop = {}}, &sha256);
  if (!status) throw Exception(status.message);
  VerifyBundledPackage(bundle, "SETUP");
  VerifyBundledPackage(bundle, "PRODUCT");
  // The second line is what sha256sum prints for the file.
  std::printf("OK\n%s  %s\n", platform::BundleHex(sha256).c_str(), SetupPackPrintable(path).c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

const TSetupPackCommandRegistrar registrar({
    "verify",
    "setup-pack verify FILE\n"
    "  Reads the whole package or installer FILE and checks it: prints OK, or the\n"
    "  error and exits 1. For an installer every checksum of its bundle is\n"
    "  checked (each resource, the whole file's CRC-32 and SHA-256) and so are\n"
    "  the packages SETUP and PRODUCT it carries; a second line gives the\n"
    "  SHA-256 of the file as sha256sum prints it: DIGEST, two spaces, FILE.",
    "check a package or an installer",
    Run,
});

}  // namespace
