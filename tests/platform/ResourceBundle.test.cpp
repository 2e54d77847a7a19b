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

// Where the trailer, the file checksums and the table sit in a bundled file.
struct Layout {
  std::size_t trailer, sums, table;
};

Layout Locate(const Bytes& b) {
  std::size_t trailer = b.size() - kBundleTrailerSize;
  return {trailer, trailer - kBundleFileSumsSize, std::size_t(Get64(b, trailer + 16))};
}

// Recomputes the table checksum after a field was changed on purpose, so the
// range checks behind the checksum are reached. `l` is the layout before the
// change (the changed fields may point anywhere).
void Reseal(Bytes& b, const Layout& l) {
  std::uint32_t crc = BundleCrc32(b.data() + l.trailer, 36);
  crc = BundleCrc32(b.data() + l.table, l.sums - l.table, crc);
  Set32(b, l.trailer + 36, crc);
}

// Recomputes the CRC-32 of the whole file as the layout defines it: every
// byte but the CRC's own four.
void ResealFile(Bytes& b) {
  const std::size_t sums = b.size() - kBundleTrailerSize - kBundleFileSumsSize;
  std::uint32_t crc = BundleCrc32(b.data(), sums);
  crc = BundleCrc32(b.data() + sums + 4, b.size() - sums - 4, crc);
  Set32(b, sums, crc);
}

// Standard output of a shell command.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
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
  EXPECT_EQ(out.size(), kBundleFileSumsSize + kBundleTrailerSize);
  ResourceBundle b;
  ASSERT_TRUE(b.OpenBytes(out).ok());
  EXPECT_EQ(b.Count(), 0u);
  EXPECT_EQ(b.ExecutableSize(), 0u);
  EXPECT_TRUE(b.CheckFile({.sha256 = true, .stop = {}}).ok());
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
      {"version 3", [&](Bytes& b) { Set32(b, l.trailer, 3); }, BundleErrc::UnsupportedVersion, "unsupported version 3"},
      {"version 1, without file checksums", [&](Bytes& b) { Set32(b, l.trailer, 1); }, BundleErrc::UnsupportedVersion,
       "unsupported version 1, which carries no checksum of the whole file; make the installer again"},
      {"only the trailer", [](Bytes& b) { b.erase(b.begin(), b.end() - kBundleTrailerSize); }, BundleErrc::Damaged,
       "the file is cut short"},
      {"table moved onto the file checksums, resealed",
       [&](Bytes& b) { Set64(b, l.trailer + 16, l.table + 4); Reseal(b, l); }, BundleErrc::Damaged,
       "table outside the file"},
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

// The file checksums cover every byte: whichever byte is flipped, opening
// the file or checking it fails. The installer checks only the CRC-32, which
// covers the stored SHA-256 too.
TEST_F(BundleTest, AFlippedByteAnywhereIsFound) {
  const Bytes good = Build();
  {
    ResourceBundle b;
    ASSERT_TRUE(b.OpenBytes(good).ok());
    EXPECT_TRUE(b.CheckFile().ok());
    EXPECT_TRUE(b.CheckFile({.sha256 = true, .stop = {}}).ok());
  }
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (std::uint8_t bit : {0x01, 0x80}) {
      Bytes damaged = good;
      damaged[at] ^= bit;
      ResourceBundle b;
      const BundleStatus open = b.OpenBytes(damaged, "ORVO-Setup");
      if (!open.ok()) {
        EXPECT_NE(open.message.find("\"ORVO-Setup\""), std::string::npos) << at << ": " << open.message;
        continue;
      }
      for (bool sha256 : {false, true}) {
        const BundleStatus s = b.CheckFile({.sha256 = sha256, .stop = {}});
        EXPECT_EQ(s.code, BundleErrc::Damaged) << "byte " << at << " bit " << int(bit) << " sha256 " << sha256;
      }
    }
  }
}

// What each part of the file reports when one of its bytes is flipped.
TEST_F(BundleTest, AFlippedByteIsReportedByItsPart) {
  const Bytes good = Build();
  const Layout l = Locate(good);
  const std::size_t product = 16 + 100;
  struct Case {
    const char* what;
    std::size_t at;
    BundleErrc open;      // what opening gives
    const char* message;  // what opening or, when it opened, CheckFile gives
  } cases[] = {
      {"executable, first byte", 0, BundleErrc::Ok, "bundle of \"ORVO-Setup\" is damaged (the file does not match its checksum)"},
      {"executable, last byte", 15, BundleErrc::Ok, "(the file does not match its checksum)"},
      {"SETUP", 16 + 50, BundleErrc::Ok, "The resource \"SETUP\" in \"ORVO-Setup\" is damaged (checksum mismatch)."},
      {"PRODUCT, first byte", product, BundleErrc::Ok, "The resource \"PRODUCT\" in"},
      {"PRODUCT, last byte", product + 199, BundleErrc::Ok, "The resource \"PRODUCT\" in"},
      {"table", l.table + 3, BundleErrc::Damaged, "(checksum mismatch)"},
      {"file CRC-32", l.sums + 1, BundleErrc::Ok, "(the file does not match its checksum)"},
      {"stored SHA-256", l.sums + 4 + 31, BundleErrc::Ok, "(the file does not match its checksum)"},
      {"trailer, table size", l.trailer + 24, BundleErrc::Damaged, "(table outside the file)"},
      {"trailer, checksum", l.trailer + 36, BundleErrc::Damaged, "(checksum mismatch)"},
      {"trailer, magic", l.trailer + 47, BundleErrc::NoBundle, "carries no resource bundle"},
  };
  for (const Case& c : cases) {
    Bytes damaged = good;
    damaged[c.at] ^= 0x04;
    ResourceBundle b;
    BundleStatus s = b.OpenBytes(damaged, "ORVO-Setup");
    EXPECT_EQ(s.code, c.open) << c.what << ": " << s.message;
    if (s.ok()) s = b.CheckFile();
    EXPECT_NE(s.message.find(c.message), std::string::npos) << c.what << ": " << s.message;
  }

  // A stored SHA-256 that differs while the CRC-32 was made to match: only
  // the SHA-256 check finds it.
  Bytes forged = good;
  forged[l.sums + 4] ^= 0x01;
  ResealFile(forged);
  ResourceBundle b;
  ASSERT_TRUE(b.OpenBytes(forged, "ORVO-Setup").ok());
  EXPECT_TRUE(b.CheckFile().ok());
  const BundleStatus s = b.CheckFile({.sha256 = true, .stop = {}});
  EXPECT_EQ(s.code, BundleErrc::Damaged);
  EXPECT_NE(s.message.find("(the file does not match its SHA-256)"), std::string::npos) << s.message;
}

// The digests by their definition, computed by the system's own tool: the
// stored SHA-256 is that of the file without its 36 bytes of file
// checksums, the one CheckFile gives is that of the file as it is.
TEST_F(BundleTest, Sha256MatchesTheSystemTool) {
  if (Shell("command -v sha256sum").empty()) GTEST_SKIP() << "sha256sum is not installed";
  TempDir dir;
  const fs::path file = dir.path() / "ORVO-Setup";
  const Bytes big = Pattern(3 << 20, 5);  // more than one read of the check
  ASSERT_TRUE(WriteBundle(file.string(), exe, {{"SETUP", setup}, {"PRODUCT", big}}).ok());
  const std::string q = "'" + file.string() + "'";
  const std::string whole = Shell("sha256sum < " + q).substr(0, 64);
  const std::string checked =
      Shell("{ head -c -" + std::to_string(kBundleTrailerSize + kBundleFileSumsSize) + " " + q + "; tail -c " +
            std::to_string(kBundleTrailerSize) + " " + q + "; } | sha256sum")
          .substr(0, 64);
  ASSERT_EQ(whole.size(), 64u);
  ResourceBundle b;
  ASSERT_TRUE(b.Open(file.string()).ok());
  EXPECT_EQ(BundleHex(b.StoredFileSha256()), checked);
  BundleSha256 digest{};
  ASSERT_TRUE(b.CheckFile({.sha256 = true, .stop = {}}, &digest).ok());
  EXPECT_EQ(BundleHex(digest), whole);
  EXPECT_NE(whole, checked);
  // A byte copy under another name is the same installer.
  const fs::path copy = dir.path() / "Uninstall.exe";
  fs::copy_file(file, copy);
  ResourceBundle c;
  ASSERT_TRUE(c.Open(copy.string()).ok());
  BundleSha256 copied{};
  EXPECT_TRUE(c.CheckFile({.sha256 = true, .stop = {}}, &copied).ok());
  EXPECT_EQ(copied, digest);
}

// Resources need not lie back to back for the check: a table whose entries
// overlap or leave a gap is checked by the same single pass.
TEST_F(BundleTest, CheckFileFollowsAnyTableLayout) {
  const Bytes good = Build();
  const Layout l = Locate(good);
  const std::size_t entry0 = l.table, entry1 = entry0 + 2 + 5 + 20, entry2 = entry1 + 2 + 7 + 20;
  Bytes odd = good;
  // PRODUCT over SETUP and PRODUCT together, "Empty" over the last 50 bytes
  // of SETUP and the first 10 of PRODUCT: SETUP's first 50 bytes are then in
  // two entries, its next 50 in three.
  Bytes both(good.begin() + 16, good.begin() + 16 + 300), tail(good.begin() + 66, good.begin() + 126);
  Set64(odd, entry1 + 9, 16);
  Set64(odd, entry1 + 17, 300);
  Set32(odd, entry1 + 25, BundleCrc32(both.data(), both.size()));
  Set64(odd, entry2 + 7, 66);
  Set64(odd, entry2 + 15, 60);
  Set32(odd, entry2 + 23, BundleCrc32(tail.data(), tail.size()));
  Reseal(odd, l);
  ResealFile(odd);
  ResourceBundle b;
  ASSERT_TRUE(b.OpenBytes(odd).ok());
  EXPECT_TRUE(b.CheckFile().ok());
  // A byte in the shared part fails each entry that holds it; the first in
  // table order is named.
  odd[70] ^= 1;
  ResealFile(odd);
  ASSERT_TRUE(b.OpenBytes(odd).ok());
  const BundleStatus s = b.CheckFile();
  EXPECT_NE(s.message.find("\"SETUP\""), std::string::npos) << s.message;
  odd[70] ^= 1;
  odd[16 + 100 + 20] ^= 1;  // PRODUCT's own bytes, outside "Empty"
  ResealFile(odd);
  ASSERT_TRUE(b.OpenBytes(odd).ok());
  EXPECT_NE(b.CheckFile().message.find("\"PRODUCT\""), std::string::npos);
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

TEST_F(BundleTest, CheckFileReportsFailedReadsAndStopsWhenAsked) {
  TempDir dir;
  const fs::path file = dir.path() / "file";
  ASSERT_TRUE(WriteBundle(file.string(), exe, Resources()).ok());
  ResourceBundle b;
  ASSERT_TRUE(b.Open(file.string()).ok());
  for (Fault f : {Fault::ShortReads, Fault::Interrupted}) {
    FaultyPreadScope scope(f);
    EXPECT_TRUE(b.CheckFile({.sha256 = true, .stop = {}}).ok()) << int(f);
  }
  for (Fault f : {Fault::IoError, Fault::EndsEarly}) {
    FaultyPreadScope scope(f);
    EXPECT_EQ(b.CheckFile().code, BundleErrc::CannotRead) << int(f);
  }
  int asked = 0;
  const BundleStatus stopped = b.CheckFile({.stop = [&] { return ++asked == 2; }});
  EXPECT_EQ(stopped.code, BundleErrc::Stopped) << stopped.message;
  EXPECT_EQ(asked, 2);
}
