// Reading a large package (decode, unscramble, checksum, table, extracting
// every entry) against liblzma decoding the same LZMA stream on its own into
// a buffer it was handed. Counters:
//   ratio            reader time / liblzma time, over the same iterations
//   peak_MiB         peak of the bytes allocated while reading and extracting,
//                    beside body_plus_largest_MiB
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <atomic>
#include <chrono>
#include <malloc.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Setup.Core.Package.h"

// Allocation counters fed by the hooks at the end of this file.
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

namespace {

struct Fixture {
  std::vector<std::uint8_t> package;  // the file
  std::vector<std::uint8_t> stream;   // its LZMA stream, unscrambled, without the 5 property bytes
  std::uint32_t bodySize = 0;
  std::uint32_t dictSize = 0;
  std::int64_t largestEntry = 0;
};

// A product-like mix: text and markup, structured binary, already
// compressed data (random), and sparse data.
std::vector<std::uint8_t> MakeEntry(int kind, std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  static const char* words[] = {"<Component Name=\"", "ORVO", "\" Target=\"$DEST", "Skins\\", ".png",
                                "player", " media ", "\r\n", "version=5.40", "[Common]"};
  switch (kind) {
    case 0: {
      std::size_t i = 0;
      while (i < n) {
        const char* w = words[rng() % 10];
        for (const char* p = w; *p && i < n; ++p) v[i++] = static_cast<std::uint8_t>(*p);
        if (rng() % 4 == 0 && i < n) v[i++] = static_cast<std::uint8_t>('0' + rng() % 10);
      }
      break;
    }
    case 1:
      for (std::size_t i = 0; i < n; i += 4) {
        std::uint32_t x = (rng() % 3 == 0) ? rng() : static_cast<std::uint32_t>(i / 64);
        std::memcpy(v.data() + i, &x, std::min<std::size_t>(4, n - i));
      }
      break;
    case 2:
      for (auto& b : v) b = static_cast<std::uint8_t>(rng());
      break;
    default:
      for (std::size_t i = 0; i < n; i += 1 + rng() % 512) v[i] = static_cast<std::uint8_t>(rng());
      break;
  }
  return v;
}

const Fixture& GetFixture() {
  static const Fixture f = [] {
    Fixture f;
    TSetupPackageBuilder b;
    const std::size_t sizes[] = {6 << 20, 3 << 20, 2 << 20, 4 << 20, 1 << 20, 5 << 20, 512 << 10, 3 << 20};
    for (int i = 0; i < 8; ++i) {
      auto data = MakeEntry(i % 4, sizes[i], static_cast<unsigned>(i + 1));
      f.largestEntry = std::max<std::int64_t>(f.largestEntry, static_cast<std::int64_t>(data.size()));
      TMemoryStream s;
      s.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
      b.Add(s, "Data/file" + std::to_string(i) + ".bin");
    }
    TMemoryStream out;
    b.Commit(out, 4);
    f.package.assign(out.Memory(), out.Memory() + out.Size());
    std::memcpy(&f.bodySize, f.package.data() + 8, 4);
    std::vector<std::uint8_t> s(f.package.begin() + 12, f.package.end());
    TSetupKey key;
    ScrambleBuffer(key, s.data(), s.size());
    std::memcpy(&f.dictSize, s.data() + 1, 4);
    f.stream.assign(s.begin() + 5, s.end());
    return f;
  }();
  return f;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void LiblzmaDecode(const Fixture& f, std::uint8_t* out) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, 0);
  opt.dict_size = f.dictSize;
  opt.lc = 3;
  opt.lp = 0;
  opt.pb = 2;
  opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(opt, f.bodySize);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::size_t inPos = 0, outPos = 0;
  lzma_ret r = lzma_raw_buffer_decode(filters, nullptr, f.stream.data(), &inPos, f.stream.size(), out, &outPos,
                                      f.bodySize);
  if (r != LZMA_OK || outPos != f.bodySize) std::abort();
}

void ReadAndExtract(TMemoryStream& src, std::int64_t* extracted) {
  src.SetPosition(0);
  TSetupPackageReader r(src);
  std::int64_t total = 0;
  for (int i = 0; i < r.FileTable().Count(); ++i) {
    std::unique_ptr<TMemoryStream> e;
    r.Extract(r.FileTable().Items(i).Name, e);
    total += e->Size();
    benchmark::DoNotOptimize(e->Memory());
  }
  *extracted = total;
}

void BM_ReadPackageVsLiblzma(benchmark::State& state) {
  const Fixture& f = GetFixture();
  TMemoryStream src;
  src.WriteBuffer(f.package.data(), static_cast<std::int64_t>(f.package.size()));
  double lzma = 0, reader = 0;
  for (auto _ : state) {
    // liblzma alone: the output memory it needs, then the decode.
    auto t0 = std::chrono::steady_clock::now();
    {
      std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[f.bodySize]);
      LiblzmaDecode(f, out.get());
      benchmark::DoNotOptimize(out.get());
    }
    auto t1 = std::chrono::steady_clock::now();
    std::int64_t extracted = 0;
    ReadAndExtract(src, &extracted);
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(extracted);
    lzma += Seconds(t1 - t0);
    reader += Seconds(t2 - t1);
    state.SetIterationTime(Seconds(t2 - t1));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ratio"] = reader / lzma;
  state.counters["reader_ms"] = 1000 * reader / n;
  state.counters["liblzma_ms"] = 1000 * lzma / n;
  state.counters["body_MiB"] = f.bodySize / 1048576.0;
  state.counters["packed_MiB"] = static_cast<double>(f.package.size()) / 1048576.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * f.bodySize);
}
BENCHMARK(BM_ReadPackageVsLiblzma)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Peak of the bytes allocated while reading and extracting, over what was
// allocated before (the package file's bytes are not counted), against body +
// largest entry. Counted by the allocation hooks at the end of this file, so
// the figure does not depend on the kernel's resident-set bookkeeping.
void BM_ReadPackagePeakMemory(benchmark::State& state) {
  const Fixture& f = GetFixture();
  TMemoryStream src;
  src.WriteBuffer(f.package.data(), static_cast<std::int64_t>(f.package.size()));
  double over = 0;
  for (auto _ : state) {
    const std::int64_t before = g_live.load();
    g_peak.store(before);
    std::int64_t extracted = 0;
    ReadAndExtract(src, &extracted);
    over = static_cast<double>(g_peak.load() - before);
  }
  const double limit = static_cast<double>(f.bodySize) + static_cast<double>(f.largestEntry);
  state.counters["peak_MiB"] = over / 1048576.0;
  state.counters["body_plus_largest_MiB"] = limit / 1048576.0;
  state.counters["overhead_MiB"] = (over - limit) / 1048576.0;
}
BENCHMARK(BM_ReadPackagePeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Every allocation of the process (liblzma's included) goes through these;
// they count the bytes in use and the peak, then hand over to the C library.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

static void CountAllocation(std::int64_t delta) {
  const std::int64_t now = g_live.fetch_add(delta) + delta;
  std::int64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

void* malloc(std::size_t n) {
  void* p = __libc_malloc(n);
  if (p) CountAllocation(static_cast<std::int64_t>(malloc_usable_size(p)));
  return p;
}
void* calloc(std::size_t a, std::size_t b) {
  void* p = __libc_calloc(a, b);
  if (p) CountAllocation(static_cast<std::int64_t>(malloc_usable_size(p)));
  return p;
}
void* realloc(void* old, std::size_t n) {
  const std::int64_t before = old ? static_cast<std::int64_t>(malloc_usable_size(old)) : 0;
  void* p = __libc_realloc(old, n);
  if (p)
    CountAllocation(static_cast<std::int64_t>(malloc_usable_size(p)) - before);
  else if (n == 0)
    CountAllocation(-before);
  return p;
}
void* memalign(std::size_t align, std::size_t n) {
  void* p = __libc_memalign(align, n);
  if (p) CountAllocation(static_cast<std::int64_t>(malloc_usable_size(p)));
  return p;
}
void* aligned_alloc(std::size_t align, std::size_t n) { return memalign(align, n); }
int posix_memalign(void** out, std::size_t align, std::size_t n) {
  void* p = memalign(align, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) {
  if (!p) return;
  CountAllocation(-static_cast<std::int64_t>(malloc_usable_size(p)));
  __libc_free(p);
}
}
