#include "ResourceBundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(seed + i * 7);
  return b;
}

Bytes ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::uint64_t Get64(const Bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

void Set64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

// Where the trailer and the table sit in a bundled file.
struct Layout {
  std::size_t trailer, table;
};

Layout Locate(const Bytes& b) {
  std::size_t trailer = b.size() - kBundleTrailerSize;
  return {trailer, std::size_t(Get64(b, trailer + 16))};
}

// Recomputes the table checksum after a field was changed on purpose, so the
// range checks behind the checksum are reached. `l` is the layout before the
// change (the changed fields may point anywhere).
void Reseal(Bytes& b, const Layout& l) {
  std::uint32_t crc = BundleCrc32(b.data() + l.trailer, 36);
  crc = BundleCrc32(b.data() + l.table, l.trailer - l.table, crc);
  Set32(b, l.trailer + 36, crc);
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "orvo-bundle-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class BundleTest : public ::testing::Test {
 protected:
  // Executable "MZ..." (16 bytes), then SETUP (100), PRODUCT (200), Empty (0).
  Bytes exe = Pattern(16, 'M');
  Bytes setup = Pattern(100, 1);
  Bytes product = Pattern(200, 2);
  Bytes empty;

  std::vector<BundleResource> Resources() const {
    return {{"SETUP", setup}, {"PRODUCT", product}, {"Empty", empty}};
  }

  Bytes Build() const {
    Bytes out;
    BundleStatus s = BuildBundle(exe, Resources(), out);
    EXPECT_TRUE(s.ok()) << s.message;
    return out;
  }
};

TEST(BundleCrc, CheckValue) {
  const char* text = "123456789";
  EXPECT_EQ(BundleCrc32(text, 9), 0xCBF43926u);
  // Continued over two buffers gives the same result.
  EXPECT_EQ(BundleCrc32(text + 4, 5, BundleCrc32(text, 4)), 0xCBF43926u);
}

TEST_F(BundleTest, RoundTripInMemory) {
  Bytes file = Build();
  ASSERT_EQ(Bytes(file.begin(), file.begin() + 16), exe);

  ResourceBundle b;
  BundleStatus s = b.OpenBytes(file);
  ASSERT_TRUE(s.ok()) << s.message;
  EXPECT_EQ(b.ExecutableSize(), 16u);
  ASSERT_EQ(b.Count(), 3u);
  EXPECT_EQ(b.Entry(0).name, "SETUP");
  EXPECT_EQ(b.Entry(1).name, "PRODUCT");
  EXPECT_EQ(b.Entry(2).name, "Empty");

  Bytes data;
  ASSERT_TRUE(b.Read("setup", data).ok());
  EXPECT_EQ(data, setup);
  ASSERT_TRUE(b.Read("Product", data).ok());
  EXPECT_EQ(data, product);
  ASSERT_TRUE(b.Read("EMPTY", data).ok());
  EXPECT_TRUE(data.empty());

  BundleStatus missing = b.Read("TWIZARDFORM", data);
  EXPECT_EQ(missing.code, BundleErrc::NotFound);
  EXPECT_NE(missing.message.find("\"TWIZARDFORM\""), std::string::npos);
  // Only ASCII letters fold: a name that differs in another character is different.
  EXPECT_FALSE(b.Contains("SETUP "));
}

TEST_F(BundleTest, NoResourcesAndEmptyExecutable) {
  Bytes out;
  ASSERT_TRUE(BuildBundle({}, {}, out).ok());
  EXPECT_EQ(out.size(), kBundleTrailerSize);
  ResourceBundle b;
  ASSERT_TRUE(b.OpenBytes(out).ok());
  EXPECT_EQ(b.Count(), 0u);
  EXPECT_EQ(b.ExecutableSize(), 0u);
}

TEST_F(BundleTest, WriterRefusesBadNames) {
  Bytes one = {1};
  struct Case {
    const char* what;
    std::vector<BundleResource> resources;
  } cases[] = {
      {"empty name", {{"", one}}},
      {"duplicate name, other case", {{"SETUP", one}, {"Setup", one}}},
      {"NUL in name", {{std::string("A\0B", 3), one}}},
      {"name too long", {{std::string(kBundleMaxNameBytes + 1, 'x'), one}}},
  };
  for (const Case& c : cases) {
    Bytes out;
    BundleStatus s = BuildBundle(exe, c.resources, out);
    EXPECT_EQ(s.code, BundleErrc::InvalidArgument) << c.what;
    EXPECT_FALSE(s.message.empty()) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
  std::vector<BundleResource> many;
  for (std::size_t i = 0; i <= kBundleMaxEntries; ++i) many.push_back({"R" + std::to_string(i), one});
  Bytes out;
  EXPECT_EQ(BuildBundle(exe, many, out).code, BundleErrc::InvalidArgument);
}

TEST_F(BundleTest, DamagedBundles) {
  const Bytes good = Build();
  const Layout l = Locate(good);
  const std::size_t entry0 = l.table;                 // SETUP: 2 + 5 + 20 bytes
  const std::size_t entry1 = entry0 + 2 + 5 + 20;     // PRODUCT: 2 + 7 + 20 bytes

  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    BundleErrc expected;
    const char* detail;
  } cases[] = {
      {"cut short by one byte", [](Bytes& b) { b.pop_back(); }, BundleErrc::NoBundle, "carries no resource bundle"},
      {"first byte removed", [](Bytes& b) { b.erase(b.begin()); }, BundleErrc::Damaged, "table outside the file"},
      {"only the trailer's last 47 bytes", [](Bytes& b) { b.erase(b.begin(), b.end() - 47); },
       BundleErrc::NoBundle, "carries no resource bundle"},
      {"magic damaged", [&](Bytes& b) { b[b.size() - 1] ^= 0x20; }, BundleErrc::NoBundle, "carries no resource bundle"},
      {"version 2", [&](Bytes& b) { Set32(b, l.trailer, 2); }, BundleErrc::UnsupportedVersion, "unsupported version 2"},
      {"table byte flipped", [&](Bytes& b) { b[entry0 + 3] ^= 1; }, BundleErrc::Damaged, "checksum mismatch"},
      {"count changed", [&](Bytes& b) { Set32(b, l.trailer + 4, 2); }, BundleErrc::Damaged, "checksum mismatch"},
      {"checksum flipped", [&](Bytes& b) { b[l.trailer + 36] ^= 0x80; }, BundleErrc::Damaged, "checksum mismatch"},
      {"flags set, resealed", [&](Bytes& b) { Set32(b, l.trailer + 32, 1); Reseal(b, l); },
       BundleErrc::Damaged, "unknown trailer flags"},
      {"count too large, resealed", [&](Bytes& b) { Set32(b, l.trailer + 4, 1u << 20); Reseal(b, l); },
       BundleErrc::Damaged, "too many resources"},
      {"count larger than the table holds, resealed",
       [&](Bytes& b) { Set32(b, l.trailer + 4, 4000); Reseal(b, l); }, BundleErrc::Damaged, "table too small"},
      {"table offset past the end, resealed",
       [&](Bytes& b) { Set64(b, l.trailer + 16, ~0ull - 5); Reseal(b, l); }, BundleErrc::Damaged, "table outside the file"},
      {"table size huge, resealed",
       [&](Bytes& b) { Set64(b, l.trailer + 24, ~0ull); Reseal(b, l); }, BundleErrc::Damaged, "table too large"},
      {"resource area after the table, resealed",
       [&](Bytes& b) { Set64(b, l.trailer + 8, l.table + 1); Reseal(b, l); }, BundleErrc::Damaged, "resource area outside"},
      {"entry offset past the table, resealed",
       [&](Bytes& b) { Set64(b, entry0 + 7, l.table + 1); Reseal(b, l); }, BundleErrc::Damaged, "resource outside the resource area"},
      {"entry offset inside the executable, resealed",
       [&](Bytes& b) { Set64(b, entry0 + 7, 0); Reseal(b, l); }, BundleErrc::Damaged, "resource outside the resource area"},
      {"entry size wraps around, resealed",
       [&](Bytes& b) { Set64(b, entry0 + 15, ~0ull); Reseal(b, l); }, BundleErrc::Damaged, "resource outside the resource area"},
      {"entry size reaches into the table, resealed",
       [&](Bytes& b) { Set64(b, entry1 + 17, 300); Reseal(b, l); }, BundleErrc::Damaged, "resource outside the resource area"},
      {"name length zero, resealed", [&](Bytes& b) { b[entry0] = 0; b[entry0 + 1] = 0; Reseal(b, l); },
       BundleErrc::Damaged, "invalid resource name"},
      {"name length past the table, resealed",
       [&](Bytes& b) { b[entry0] = 0xFF; b[entry0 + 1] = 0x03; Reseal(b, l); }, BundleErrc::Damaged, "table ends inside an entry"},
      {"duplicate name, resealed",
       [&](Bytes& b) {
         // Rename PRODUCT to "setup  " is impossible (lengths differ); rename
         // Empty (5 bytes) to "setup" instead.
         std::size_t entry2 = entry1 + 2 + 7 + 20;
         std::memcpy(&b[entry2 + 2], "setup", 5);
         Reseal(b, l);
       },
       BundleErrc::Damaged, "duplicate resource name"},
      {"NUL inside a name, resealed", [&](Bytes& b) { b[entry0 + 4] = 0; Reseal(b, l); },
       BundleErrc::Damaged, "invalid resource name"},
  };

  for (const Case& c : cases) {
    Bytes damaged = good;
    c.damage(damaged);
    ResourceBundle b;
    BundleStatus s = b.OpenBytes(damaged, "ORVO-Setup");
    EXPECT_EQ(s.code, c.expected) << c.what << ": " << s.message;
    EXPECT_NE(s.message.find("\"ORVO-Setup\""), std::string::npos) << c.what << ": " << s.message;
    EXPECT_NE(s.message.find(c.detail), std::string::npos) << c.what << ": " << s.message;
    EXPECT_FALSE(b.IsOpen()) << c.what;
  }
}

TEST_F(BundleTest, DamagedResourceDataFailsOnlyThatResource) {
  Bytes file = Build();
  file[16 + 100 + 10] ^= 0x01;  // inside PRODUCT
  ResourceBundle b;
  ASSERT_TRUE(b.OpenBytes(file).ok());
  Bytes data;
  BundleStatus s = b.Read("PRODUCT", data);
  EXPECT_EQ(s.code, BundleErrc::Damaged);
  EXPECT_NE(s.message.find("\"PRODUCT\""), std::string::npos);
  EXPECT_TRUE(data.empty());
  EXPECT_TRUE(b.Read("SETUP", data).ok());
  EXPECT_EQ(data, setup);
}

TEST_F(BundleTest, FilesOnDisk) {
  TempDir dir;
  fs::path out = dir.path() / "ORVO-Setup";
  ASSERT_TRUE(WriteBundle(out.string(), exe, Resources()).ok());
  EXPECT_EQ(ReadAll(out), Build());
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // Nothing but the result is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  ResourceBundle b;
  ASSERT_TRUE(b.Open(out.string()).ok());
  // Reading goes on from the open file after the path has gone.
  fs::remove(out);
  Bytes data;
  ASSERT_TRUE(b.Read("PRODUCT", data).ok());
  EXPECT_EQ(data, product);

  // Files without a bundle, missing files, folders, files cut short after opening.
  fs::path plain = dir.path() / "plain";
  WriteAll(plain, Pattern(4096, 9));
  EXPECT_EQ(b.Open(plain.string()).code, BundleErrc::NoBundle);
  EXPECT_EQ(b.Open((dir.path() / "missing").string()).code, BundleErrc::CannotOpen);
  EXPECT_EQ(b.Open(dir.path().string()).code, BundleErrc::CannotOpen);

  fs::path cut = dir.path() / "cut";
  ASSERT_TRUE(WriteBundle(cut.string(), exe, Resources()).ok());
  ASSERT_TRUE(b.Open(cut.string()).ok());
  fs::resize_file(cut, 20);
  BundleStatus s = b.Read("PRODUCT", data);
  EXPECT_EQ(s.code, BundleErrc::CannotRead) << s.message;

  // The writer refuses to write into a folder that does not exist.
  EXPECT_EQ(WriteBundle((dir.path() / "no" / "such").string(), exe, Resources()).code,
            BundleErrc::CannotWrite);
}

TEST_F(BundleTest, BundledProgramStillRunsAndTheTestProgramHasNoBundle) {
  ResourceBundle self;
  EXPECT_EQ(self.OpenSelf().code, BundleErrc::NoBundle);

  const fs::path truePath = fs::exists("/bin/true") ? "/bin/true" : "/usr/bin/true";
  TempDir dir;
  fs::path out = dir.path() / "true-with-bundle";
  ASSERT_TRUE(WriteBundle(out.string(), ReadAll(truePath), Resources()).ok());
  EXPECT_EQ(std::system(("'" + out.string() + "'").c_str()), 0);

  ResourceBundle b;
  ASSERT_TRUE(b.Open(out.string()).ok());
  EXPECT_EQ(b.ExecutableSize(), fs::file_size(truePath));
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading a resource front to back from the file, with the read primitive
// replaced to inject the faults a real file can give.

namespace {

// What the injected pread does; each call consults the plan.
enum class Fault { None, ShortReads, Interrupted, IoError, EndsEarly };
Fault fault = Fault::None;
int calls = 0;

ssize_t FaultyPread(int fd, void* buffer, std::size_t size, off_t offset) {
  ++calls;
  switch (fault) {
    case Fault::ShortReads:  // at most 7 bytes per call
      return ::pread(fd, buffer, std::min<std::size_t>(size, 7), offset);
    case Fault::Interrupted:  // every other call is interrupted
      if (calls % 2) {
        errno = EINTR;
        return -1;
      }
      break;
    case Fault::IoError:  // reads past the first 50 bytes of a resource fail
      if (offset > 16 + 50) {
        errno = EIO;
        return -1;
      }
      break;
    case Fault::EndsEarly:  // the file ends inside the resources
      if (offset + off_t(size) > 16 + 150) return offset >= 16 + 150 ? 0 : ::pread(fd, buffer, 16 + 150 - offset, offset);
      break;
    case Fault::None:
      break;
  }
  return ::pread(fd, buffer, size, offset);
}

struct FaultyPreadScope {
  explicit FaultyPreadScope(Fault f) {
    fault = f;
    calls = 0;
    SetBundlePreadForTesting(FaultyPread);
  }
  ~FaultyPreadScope() { SetBundlePreadForTesting(nullptr); }
};

// The resource read through the streaming reader in blocks of `block` bytes.
Bytes Stream(BundleResourceReader& reader, std::size_t block) {
  Bytes out, buffer(block);
  while (std::size_t n = reader.Read(buffer.data(), buffer.size())) out.insert(out.end(), buffer.begin(), buffer.begin() + long(n));
  return out;
}

}  // namespace

TEST_F(BundleTest, StreamingReaderDeliversTheResourceAndChecksItInTheSamePass) {
  TempDir dir;
  const fs::path good = dir.path() / "good", damaged = dir.path() / "damaged";
  ASSERT_TRUE(WriteBundle(good.string(), exe, Resources()).ok());
  Bytes bytes = Build();
  bytes[16 + 100 + 150] ^= 0x01;  // near the end of PRODUCT
  WriteAll(damaged, bytes);

  // Faults the file layer rides over: the same bytes, checked.
  for (Fault f : {Fault::None, Fault::ShortReads, Fault::Interrupted}) {
    SCOPED_TRACE(int(f));
    FaultyPreadScope scope(f);
    ResourceBundle b;
    ASSERT_TRUE(b.Open(good.string()).ok());
    for (std::size_t block : {1u, 64u, 4096u}) {
      BundleResourceReader reader(b, *b.Find("PRODUCT"));
      EXPECT_EQ(Stream(reader, block), product);
      EXPECT_TRUE(reader.Status().ok()) << reader.Status().message;
      EXPECT_TRUE(reader.Finish().ok());
    }
    // A reader stopped early checks the rest when it finishes.
    BundleResourceReader part(b, *b.Find("SETUP"));
    std::uint8_t head[10];
    EXPECT_EQ(part.Read(head, sizeof head), sizeof head);
    EXPECT_TRUE(part.Finish().ok());
    EXPECT_EQ(part.Position(), setup.size());
    BundleResourceReader none(b, *b.Find("Empty"));
    EXPECT_EQ(none.Read(head, sizeof head), 0u);
    EXPECT_TRUE(none.Finish().ok());
  }

  // A damaged resource: every byte is delivered, then the checksum fails, as
  // it does for Finish after a partial read.
  ResourceBundle b;
  ASSERT_TRUE(b.Open(damaged.string()).ok());
  BundleResourceReader reader(b, *b.Find("PRODUCT"));
  EXPECT_EQ(Stream(reader, 64).size(), product.size());
  EXPECT_EQ(reader.Status().code, BundleErrc::Damaged);
  EXPECT_NE(reader.Status().message.find("\"PRODUCT\" in \"" + damaged.string() + "\" is damaged (checksum mismatch)"),
            std::string::npos)
      << reader.Status().message;
  BundleResourceReader partial(b, *b.Find("PRODUCT"));
  std::uint8_t head[10];
  partial.Read(head, sizeof head);
  EXPECT_EQ(partial.Finish().code, BundleErrc::Damaged);
  BundleResourceReader other(b, *b.Find("SETUP"));
  EXPECT_TRUE(other.Finish().ok());
}

TEST_F(BundleTest, StreamingReaderReportsFailedReadsAndStops) {
  TempDir dir;
  const fs::path file = dir.path() / "file";
  ASSERT_TRUE(WriteBundle(file.string(), exe, Resources()).ok());
  struct Case {
    Fault fault;
    const char* reason;
  };
  for (const Case& c : {Case{Fault::IoError, "Input/output error"}, Case{Fault::EndsEarly, "unexpected end of file"}}) {
    SCOPED_TRACE(c.reason);
    ResourceBundle b;
    ASSERT_TRUE(b.Open(file.string()).ok());
    FaultyPreadScope scope(c.fault);
    BundleResourceReader reader(b, *b.Find("PRODUCT"));
    Bytes got = Stream(reader, 32);
    EXPECT_LT(got.size(), product.size());
    EXPECT_EQ(reader.Status().code, BundleErrc::CannotRead);
    EXPECT_NE(reader.Status().message.find(c.reason), std::string::npos) << reader.Status().message;
    const int before = calls;
    std::uint8_t more[8];
    EXPECT_EQ(reader.Read(more, sizeof more), 0u);  // nothing more after a failure
    EXPECT_EQ(calls, before);
    EXPECT_EQ(reader.Finish().code, BundleErrc::CannotRead);
  }
}
