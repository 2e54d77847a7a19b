// Extraction of one 16 MiB file against plain writes of the same bytes in
// the same run: overwriting a writable file must cost about what writing it
// costs (it is never read first); leaving an identical locked file alone
// costs one read and two digests.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <memory>
#include <string>

#include "MainThreadQueue.h"
#include "QEL.Classes.Stream.h"
#include "Setup.Core.Extract.h"
#include "Setup.Core.Package.h"
#include "Setup.Core.h"

namespace {

// 16 << 20 = 16,777,216 bytes, 16 MiB.
constexpr size_t kSize = 16 << 20;

// Reports no installed version or configuration and enumerates no actions or pages.
class BenchProduct : public TSetupProductInfo {
public:
  bool CanUpdate() override { return false; }
  bool IsInstalledPortable() override { return false; }
  int GetInstalledVersion() override { return 0; }
  void LoadInstalledConfig() override {}
  void EnumActionClasses(const std::function<void(TSetupActionClass)>&) override {}
  void EnumPageClasses(const std::function<void(const TSetupPageClass&)>&) override {}
};

// Builds an in-memory package from name and content pairs and rewinds it, so a reader starts at
// its first byte.
std::unique_ptr<TMemoryStream> Package(const std::vector<std::pair<std::string, std::string>>& entries) {
  TSetupPackageBuilder builder;
  for (const auto& [name, data] : entries) {
    TMemoryStream s;
    s.WriteBuffer(data.data(), std::int64_t(data.size()));
    builder.Add(s, name);
  }
  auto out = std::make_unique<TMemoryStream>();
  builder.Commit(*out, 0);
  out->SetPosition(0);
  return out;
}

struct Fixture {
  std::string dir, data;
  std::unique_ptr<TSetup> setup;
  TSetupScriptFile file;

  Fixture() {
    char tmpl[] = "/tmp/orvo-bench-XXXXXX";
    dir = std::string(mkdtemp(tmpl)) + "/";
    setenv("SETUP_SYSROOT", (dir + "root").c_str(), 1);
    data.resize(kSize);
    // i is a size_t, so the product is computed in size_t and the char keeps its low 8 bits; for
    // example, i = 1 gives 2654435761 >> 13 = 324027, whose low byte is 187.
    for (size_t i = 0; i < kSize; ++i) data[i] = char((i * 2654435761u) >> 13);
    platform::MakeCurrentThreadMain();
    // Installed before any TSetup is built.
    ProductInfoClass = [] { return std::unique_ptr<TSetupProductInfo>(new BenchProduct); };
    auto resources = std::make_unique<TSetupResources>(
        Package({{"Install.xml", "<Install><product><Settings><Setting name=\"ProductName\" value=\"B\"/>"
                                 "</Settings></product></Install>"},
                 {"English.lng", "[File]\r\nName=English\r\nLangId=1033\r\n"}}),
        Package({{"big.bin", data}}));
    // Languages take their default without a chooser, as an unattended run does.
    resources->InitializeLanguages();
    setup = std::make_unique<TSetup>("/AUTO=" + dir + "dest", std::move(resources));
    // The extraction target inside the destination given by /AUTO.
    file.Name = "$DEST/big.bin";
  }
  ~Fixture() {
    setup.reset();
    std::error_code ec;
    // Restores write permission in case the locked benchmark left the file read-only; ec keeps
    // remove_all from throwing.
    chmod((dir + "dest/big.bin").c_str(), 0644);
    std::filesystem::remove_all(dir, ec);
  }
};

// Seconds per iteration of the reference, measured first in the same run.
double g_plainSeconds = 0;

// Runs body for every iteration; returns the mean seconds per iteration.
template <typename Body>
double Timed(benchmark::State& state, Body body) {
  // Times the whole loop once. The mean divides by at least 1, so zero iterations give no division
  // by zero; ten iterations count 160 MiB processed.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  const std::chrono::duration<double> total = std::chrono::steady_clock::now() - start;
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kSize));
  return total.count() / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

// Without a prior BM_PlainWrite (for example, filtered out), g_plainSeconds stays 0 and the ratio
// counter is left out.
void Ratio(benchmark::State& state, double seconds) {
  if (g_plainSeconds > 0) state.counters["x_plain_write"] = seconds / g_plainSeconds;
}

// Built on first use and shared by all three benchmarks.
Fixture& F() {
  static Fixture f;
  return f;
}

// Reference: the same bytes written with plain system calls.
void BM_PlainWrite(benchmark::State& state) {
  const std::string path = F().dir + "plain.bin";
  g_plainSeconds = Timed(state, [&] {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // write may write fewer bytes than asked, so the loop continues from where it stopped.
    for (size_t done = 0; done < kSize;) done += size_t(::write(fd, F().data.data() + done, kSize - done));
    ::close(fd);
  });
}

void BM_ExtractOverwrite(benchmark::State& state) {
  // After the first iteration, each extraction overwrites the file the previous one wrote.
  Ratio(state, Timed(state, [] { F().setup->ExtractHelper().Extract(F().file); }));
}

void BM_ExtractIdenticalLocked(benchmark::State& state) {
  // Makes sure an identical file is in place, then makes it read-only, so every timed extraction
  // meets an identical locked file.
  F().setup->ExtractHelper().Extract(F().file);
  chmod((F().dir + "dest/big.bin").c_str(), 0444);
  Ratio(state, Timed(state, [] { F().setup->ExtractHelper().Extract(F().file); }));
  chmod((F().dir + "dest/big.bin").c_str(), 0644);
}

// Registered in this order so that BM_PlainWrite runs first and sets the reference for the other
// two.
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractOverwrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractIdenticalLocked)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs the registered benchmarks.
BENCHMARK_MAIN();
