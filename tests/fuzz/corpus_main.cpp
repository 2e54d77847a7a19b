// Runs a fuzz target's entry point over files: its corpus folders and any
// further files or folders named, each file once. Without libFuzzer, so the
// corpus is checked in every build. Exit code 1 when a path cannot be read.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size);

namespace {
bool Run(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    const std::filesystem::path path = argv[i];
    if (std::filesystem::is_directory(path, ec)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(path, ec))
        if (e.is_regular_file()) {
          if (!Run(e.path())) return std::fprintf(stderr, "cannot read %s\n", e.path().c_str()), 1;
          ++files;
        }
    } else if (Run(path)) {
      ++files;
    } else {
      return std::fprintf(stderr, "cannot read %s\n", argv[i]), 1;
    }
  }
  std::printf("%d inputs\n", files);
  return files > 0 ? 0 : 1;
}
