// The backup of a 100 MB, 2,000-file installation against `zip -r -1 -q` of
// the same tree, measured in the same run; the ratio (backup time over zip's)
// is the figure to watch, 1.2 or less.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Platform.h"
#include "Setup.Core.Zip.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 2000;
constexpr size_t kFileSize = 50 * 1024;  // 2,000 x 50 KiB = 100 MB

struct Tree {
  std::string root, tree, out;
  std::vector<TSetupZipItem> items;
  Tree() {
    char tmpl[] = "/tmp/orvo-bench-backup-XXXXXX";
    root = std::string(::mkdtemp(tmpl)) + "/";
    tree = root + "tree/";
    out = root + "out/";
    fs::create_directories(out);
    // Text-like data: words of a small vocabulary mixed with noise, so the
    // files compress about as much as a program's data does.
    std::mt19937 rng(42);
    static const char* const kWords[] = {"alpha ", "beta ", "gamma ", "delta ", "skin ", "plugin ", "volume ",
                                         "track ", "=1\n", "[Section]\n"};
    for (int i = 0; i < kFiles; ++i) {
      std::string data;
      data.reserve(kFileSize);
      while (data.size() < kFileSize) {
        if (rng() % 4 == 0) data += char(rng() & 0xFF);
        else data += kWords[rng() % 10];
      }
      data.resize(kFileSize);
      const std::string rel = "dir" + std::to_string(i % 40) + "/file" + std::to_string(i) + ".dat";
      fs::create_directories(fs::path(tree + rel).parent_path());
      platform::WriteFileAtomic(tree + rel, data);
      items.push_back({"Program/" + rel, tree + rel});
    }
  }
  ~Tree() { fs::remove_all(root); }
};

Tree& TheTree() {
  static Tree tree;
  return tree;
}

double ZipSeconds() {
  Tree& t = TheTree();
  fs::remove(t.out + "cli.zip");
  const auto start = std::chrono::steady_clock::now();
  platform::SetCurrentDir(t.tree);
  int code = -1;
  platform::RunAndWait({"zip", "-r", "-1", "-q", t.out + "cli.zip", "."}, &code);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double BackupSeconds() {
  Tree& t = TheTree();
  fs::remove(t.out + "backup.zip");
  const auto start = std::chrono::steady_clock::now();
  TSetupZipWriter writer;
  writer.Write(t.out, "backup.zip", t.items);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_BackupAgainstZip(benchmark::State& state) {
  if (platform::FindProgram("zip").empty()) {
    state.SkipWithError("zip is not installed");
    return;
  }
  double backup = 0, zip = 0;
  for (auto _ : state) {
    zip += ZipSeconds();
    const double b = BackupSeconds();
    backup += b;
    state.SetIterationTime(b);
  }
  state.counters["backup_s"] = backup / double(state.iterations());
  state.counters["zip_s"] = zip / double(state.iterations());
  state.counters["ratio"] = backup / zip;
}
BENCHMARK(BM_BackupAgainstZip)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
