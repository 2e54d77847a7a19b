/*
 * Reads and writes a resource bundle appended to an executable. The file layout is the executable
 * bytes, then the resource data, then a table of entries, then the file checksums (a CRC-32 and a
 * SHA-256), then a fixed trailer that ends in a magic value. On the read side, Open, OpenSelf or
 * OpenBytes wrap a file descriptor or a copy of some bytes in a Source, and Load validates the
 * trailer and table into entries_. CheckFile verifies every checksum in one pass, while Read and
 * BundleResourceReader fetch a single resource and check its CRC-32. On the write side, EmitBundle
 * streams the same layout into a sink, which BuildBundle fills in memory and WriteBundle writes to
 * a temporary file that is then renamed over the target.
 */
#include "ResourceBundle.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "Platform.Internal.h"

namespace platform {

namespace {

// When set through SetBundlePreadForTesting, every FileSource in the process calls this function
// in place of ::pread.
BundlePreadFunction preadFunction = nullptr;  // null: ::pread

// One mebibyte. It bounds every read buffer and every write handed to a sink, so memory use does
// not grow with the size of the file.
constexpr std::size_t kCopyChunk = 1 << 20;

// Trailer field offsets (see docs/bundle.md).
constexpr std::size_t kTrVersion = 0;
// Each trailer field is little-endian: the version and count are 4 bytes, the data start, table
// offset and table size are 8 bytes each, then come 4 reserved bytes, the 4-byte checksum and the
// magic.
constexpr std::size_t kTrCount = 4;
constexpr std::size_t kTrDataStart = 8;
constexpr std::size_t kTrTableOffset = 16;
constexpr std::size_t kTrTableSize = 24;
constexpr std::size_t kTrReserved = 32;
// This checksum covers the 36 trailer bytes before it followed by the whole table, and Load and
// EmitBundle both compute it that way.
constexpr std::size_t kTrChecksum = 36;
constexpr std::size_t kTrMagic = 40;
// Makes the magic end exactly at the end of the trailer, so the last bytes of a bundled file are
// the magic.
static_assert(kTrMagic + sizeof(kBundleMagic) == kBundleTrailerSize);

// Decodes little-endian, so the bytes 01 02 03 04 give 0x04030201.
std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// The low word comes first, matching the order Put64 writes.
std::uint64_t Get64(const std::uint8_t* p) {
  return std::uint64_t(Get32(p)) | std::uint64_t(Get32(p + 4)) << 32;
}

// Appends the low byte first, which is the order Get32 and Get64 read back.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

void Put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// Folds only ASCII a to z. Every other byte, UTF-8 included, is compared exactly.
char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Adds the quotes without escaping anything inside them.
std::string Quote(std::string_view s) {
  std::string r;
  r.reserve(s.size() + 2);
  r += '"';
  r += s;
  r += '"';
  return r;
}

BundleStatus Fail(BundleErrc code, std::string message) { return BundleStatus{code, std::move(message)}; }

// Builds the message shared by every structural fault that Load and CheckFile find.
BundleStatus Damaged(const std::string& path, const char* detail) {
  return Fail(BundleErrc::Damaged,
              "The resource bundle of " + Quote(path) + " is damaged (" + detail + ").");
}

// Callers that may clobber errno first save it, as Open does after fstat.
std::string ErrnoText(int err) { return std::strerror(err); }

// SHA-256 through the system's cryptographic library, fed block after block.
class Sha256 {
 public:
  // If creation or init fails, ctx_ stays null, ok() reports false, later updates do nothing and
  // Final fails.
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(ctx_);
      ctx_ = nullptr;
    }
  }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False when the library could not start the digest.
  bool ok() const { return ctx_ != nullptr; }
  void Update(const void* data, std::size_t size) {
    // A library failure drops the context, so the error surfaces once, at Final, instead of at
    // every update.
    if (ctx_ && size > 0 && EVP_DigestUpdate(ctx_, data, size) != 1) Drop();
  }
  // Continues from where `other` is now.
  void CopyFrom(const Sha256& other) {
    // Fails by dropping this context if the other one has already been dropped.
    if (ctx_ && (!other.ctx_ || EVP_MD_CTX_copy_ex(ctx_, other.ctx_) != 1)) Drop();
  }
  // Returns false if any earlier step failed or the digest length is wrong. After success the
  // context is finalized and cannot be fed again.
  bool Final(BundleSha256& digest) {
    unsigned int size = 0;
    if (!ctx_ || EVP_DigestFinal_ex(ctx_, digest.data(), &size) != 1 || size != digest.size()) {
      Drop();
      return false;
    }
    return true;
  }

 private:
  void Drop() {
    EVP_MD_CTX_free(ctx_);
    ctx_ = nullptr;
  }
  EVP_MD_CTX* ctx_;
};

// Used by both the checker and the writer; the code argument tells which side failed.
BundleStatus NoSha256(BundleErrc code, const std::string& what) {
  return Fail(code, "Cannot compute the SHA-256 of " + Quote(what) +
                                          ": the cryptographic library refused it.");
}

// Reported when a resource's bytes do not match the CRC-32 recorded in the table.
BundleStatus ResourceDamaged(const std::string& name, const std::string& path) {
  return Fail(BundleErrc::Damaged,
              "The resource " + Quote(name) + " in " + Quote(path) + " is damaged (checksum mismatch).");
}

}  // namespace

// Writes the high nibble first, so the byte 0xA5 becomes "a5" and a digest gives twice as many
// characters as it has bytes.
std::string BundleHex(const BundleSha256& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (std::uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Passing the previous result as `crc` continues the checksum, so chunks fed in order give the
// same value as one call over all the bytes.
std::uint32_t BundleCrc32(const void* data, std::size_t size, std::uint32_t crc) {
  // zlib's CRC-32 is this one (same polynomial, initial value and final XOR)
  // and folds several bytes per step.
  auto* p = static_cast<const Bytef*>(data);
  uLong value = crc;
  while (size > 0) {
    // zlib takes a uInt length, so each call is capped at 1 GiB; a 3 GiB buffer goes in three
    // calls.
    const uInt n = uInt(std::min<std::size_t>(size, 1u << 30));
    value = ::crc32(value, p, n);
    p += n;
    size -= n;
  }
  return std::uint32_t(value);
}

// Replaces the pread used by every FileSource, including those already open; passing null restores
// ::pread.
void SetBundlePreadForTesting(BundlePreadFunction function) { preadFunction = function; }

// Compares names case-insensitively in ASCII only, so "Icon.PNG" matches "icon.png". Different
// lengths never match.
bool SameBundleName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Sources the reader works on: a file descriptor or a copy of some bytes.

class ResourceBundle::Source {
 public:
  virtual ~Source() = default;
  // The size is fixed when the source is made and is not refreshed if the file changes afterwards.
  virtual std::uint64_t Size() const = 0;
  // Reads exactly `size` bytes at `offset`; false with errno-style code set
  // in `err` (0 for an early end of file).
  virtual bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size, int& err) const = 0;
};

namespace {

// Owns the descriptor and closes it on destruction. The size comes from fstat at open.
class FileSource final : public ResourceBundle::Source {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size, int& err) const override {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
      // Rejects offsets that would turn negative when cast to off_t, instead of passing them to
      // pread.
      if (offset > std::uint64_t(std::numeric_limits<off_t>::max())) {
        err = EOVERFLOW;
        return false;
      }
      ssize_t n = preadFunction ? preadFunction(fd_, p, size, off_t(offset)) : ::pread(fd_, p, size, off_t(offset));
      if (n < 0) {
        // An interrupted call is retried at the same offset.
        if (errno == EINTR) continue;
        err = errno;
        return false;
      }
      // Zero bytes before the request is filled means the file ended early, reported with err 0.
      if (n == 0) {
        err = 0;
        return false;
      }
      // Short reads are continued until every byte has arrived.
      p += n;
      size -= std::size_t(n);
      offset += std::uint64_t(n);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

// Keeps its own copy, so the caller's span need not outlive the bundle. The copy can throw
// bad_alloc, which OpenBytes catches.
class MemorySource final : public ResourceBundle::Source {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size, int& err) const override {
    // Checks the offset first so the subtraction cannot wrap. With 100 bytes, offset 90 and size
    // 20, the read fails because 20 exceeds the 10 left.
    if (offset > bytes_.size() || size > bytes_.size() - offset) {
      err = 0;
      return false;
    }
    if (size) std::memcpy(buffer, bytes_.data() + offset, size);
    return true;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

namespace {

// Where the executable's own image ends when the file starts with a
// little-endian ELF image: its headers, segments and sections. False for
// anything else. A file longer than its image carries data behind it, a
// file shorter than its image is cut short.
bool ElfImageEnd(const ResourceBundle::Source& source, std::uint64_t& end) {
  std::uint8_t h[64];
  int err = 0;
  const std::uint64_t fileSize = source.Size();
  // 52 bytes is the 32-bit ELF header and 64 the 64-bit one. A file of 52 to 63 bytes reads only
  // what it has.
  if (fileSize < 52 || !source.ReadAt(0, h, std::min<std::uint64_t>(sizeof h, fileSize), err)) return false;
  // Byte 5 equal to 1 marks little-endian, and byte 4 gives the class: 1 is 32-bit and 2 is
  // 64-bit.
  if (std::memcmp(h, "\x7f" "ELF", 4) != 0 || h[5] != 1) return false;
  const bool wide = h[4] == 2;
  if (!wide && h[4] != 1) return false;
  if (wide && fileSize < 64) return false;
  auto get16 = [](const std::uint8_t* p) { return std::uint64_t(p[0]) | std::uint64_t(p[1]) << 8; };
  auto word = [&](const std::uint8_t* p) { return wide ? Get64(p) : std::uint64_t(Get32(p)); };
  // The program and section header table offsets sit at different positions in the two classes.
  const std::uint64_t phoff = word(h + (wide ? 0x20 : 0x1C));
  const std::uint64_t shoff = word(h + (wide ? 0x28 : 0x20));
  const std::uint64_t phentsize = get16(h + (wide ? 0x36 : 0x2A)), phnum = get16(h + (wide ? 0x38 : 0x2C));
  const std::uint64_t shentsize = get16(h + (wide ? 0x3A : 0x2E)), shnum = get16(h + (wide ? 0x3C : 0x30));
  const std::uint64_t limit = std::uint64_t(1) << 48;  // header numbers beyond this are garbage
  if (phoff > limit || shoff > limit) return false;
  // The image covers at least the ELF header and both header tables. Since the counts and entry
  // sizes are 16-bit and the offsets are capped at 2^48, these sums cannot overflow.
  end = std::max<std::uint64_t>(wide ? 64 : 52, std::max(phoff + phnum * phentsize, shoff + shnum * shentsize));
  // Segments and sections whose headers can be read extend the image.
  auto extend = [&](std::uint64_t table, std::uint64_t count, std::uint64_t size, bool sections) {
    // An entry must reach through its size field: 0x28 bytes in 64-bit, and in 32-bit 0x18 for a
    // section header and 0x14 for a program header.
    const std::uint64_t need = wide ? 0x28 : (sections ? 0x18 : 0x14);  // through the size field
    if (size < need) return;
    std::vector<std::uint8_t> e(static_cast<std::size_t>(size));
    for (std::uint64_t i = 0; i < count; ++i) {
      // Stops at the first entry past the end of the file or unreadable; entries already seen
      // still extend `end`.
      if (table + (i + 1) * size > fileSize || !source.ReadAt(table + i * size, e.data(), e.size(), err)) return;
      std::uint64_t offset, length;
      if (sections) {
        if (Get32(e.data() + 4) == 8) continue;  // SHT_NOBITS: no bytes in the file
        offset = word(e.data() + (wide ? 0x18 : 0x10));
        length = word(e.data() + (wide ? 0x20 : 0x14));
      } else {
        offset = word(e.data() + (wide ? 0x08 : 0x04));
        // For segments this uses the size in the file, not the size in memory.
        length = word(e.data() + (wide ? 0x20 : 0x10));
      }
      // Values past the cap are skipped, so garbage cannot push `end` out or overflow the sum.
      if (offset <= limit && length <= limit) end = std::max(end, offset + length);
    }
  };
  extend(phoff, phnum, phentsize, false);
  extend(shoff, shnum, shentsize, true);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reader

ResourceBundle::ResourceBundle() = default;
ResourceBundle::~ResourceBundle() = default;
ResourceBundle::ResourceBundle(ResourceBundle&&) noexcept = default;
ResourceBundle& ResourceBundle::operator=(ResourceBundle&&) noexcept = default;

bool ResourceBundle::IsOpen() const { return source_ != nullptr; }

// Resets every member, so a failed open leaves the same state as a never-opened bundle.
void ResourceBundle::Close() {
  source_.reset();
  path_.clear();
  fileSize_ = 0;
  executableSize_ = 0;
  fileCrc32_ = 0;
  fileSha256_ = {};
  entries_.clear();
}

BundleStatus ResourceBundle::OpenSelf() {
  // Read through /proc/self/exe, which stays the running file even when its
  // path is renamed meanwhile, but name the file the user knows.
  std::string name = "/proc/self/exe";
  char buffer[4096];
  ssize_t n = ::readlink(name.c_str(), buffer, sizeof buffer);
  // readlink does not terminate the text. A failure or a result that fills the buffer keeps
  // "/proc/self/exe" as the display name.
  if (n > 0 && std::size_t(n) < sizeof buffer) name.assign(buffer, std::size_t(n));
  return Open("/proc/self/exe", name);
}

BundleStatus ResourceBundle::Open(const std::string& path) { return Open(path, path); }

// Closes any bundle already open first, so it is dropped even if this open fails.
BundleStatus ResourceBundle::Open(const std::string& path, const std::string& displayName) {
  Close();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return Fail(BundleErrc::CannotOpen, "Cannot open " + Quote(displayName) + ": " + ErrnoText(errno) + ".");
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return Fail(BundleErrc::CannotOpen, "Cannot open " + Quote(displayName) + ": " + ErrnoText(err) + ".");
  }
  // Only a regular file's st_size gives a usable length for locating the trailer.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(BundleErrc::CannotOpen, "Cannot open " + Quote(displayName) + ": not a regular file.");
  }
  // From here the FileSource owns the descriptor and Close closes it.
  source_ = std::make_unique<FileSource>(fd, std::uint64_t(st.st_size));
  path_ = displayName;
  BundleStatus status = Load();
  // A failed Load closes the bundle, so IsOpen is true only for a bundle that loaded fully.
  if (!status) Close();
  return status;
}

// Copies the bytes into a MemorySource, then validates them the same way a file is validated.
BundleStatus ResourceBundle::OpenBytes(std::span<const std::uint8_t> bytes, std::string displayName) {
  Close();
  try {
    source_ = std::make_unique<MemorySource>(bytes);
  } catch (const std::bad_alloc&) {
    return Fail(BundleErrc::CannotRead, "Not enough memory to read " + Quote(displayName) + ".");
  }
  path_ = std::move(displayName);
  BundleStatus status = Load();
  if (!status) Close();
  return status;
}

// Assumes a source is open. err 0 from the source becomes an end-of-file message, and any other
// value becomes its errno text.
BundleStatus ResourceBundle::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const {
  int err = 0;
  if (source_->ReadAt(offset, buffer, size, err)) return {};
  if (err == 0)
    return Fail(BundleErrc::CannotRead, "Cannot read " + Quote(path_) + ": unexpected end of file.");
  return Fail(BundleErrc::CannotRead, "Cannot read " + Quote(path_) + ": " + ErrnoText(err) + ".");
}

// Validates the trailer, the table and their checksum, and fills the members only when everything
// passes.
BundleStatus ResourceBundle::Load() {
  fileSize_ = source_->Size();
  // Without a trailer: an executable with bytes behind its own image (or
  // with part of its image missing) lost the end of its bundle.
  auto noTrailer = [&] {
    std::uint64_t imageEnd = 0;
    // An ELF image ending at 1000 in a 1200-byte file is reported as damaged rather than as
    // carrying no bundle. An image ending exactly at the end of the file gets NoBundle.
    if (ElfImageEnd(*source_, imageEnd) && imageEnd != fileSize_) return Damaged(path_, "the file is cut short");
    return Fail(BundleErrc::NoBundle, Quote(path_) + " carries no resource bundle.");
  };
  if (fileSize_ < kBundleTrailerSize) return noTrailer();

  std::uint8_t trailer[kBundleTrailerSize];
  const std::uint64_t trailerOffset = fileSize_ - kBundleTrailerSize;
  if (BundleStatus s = ReadAt(trailerOffset, trailer, sizeof trailer); !s) return s;
  if (std::memcmp(trailer + kTrMagic, kBundleMagic, sizeof kBundleMagic) != 0) return noTrailer();

  const std::uint32_t version = Get32(trailer + kTrVersion);
  // Version 1 gets its own message because its layout has no file checksums.
  if (version == 1)
    return Fail(BundleErrc::UnsupportedVersion,
                "The resource bundle of " + Quote(path_) +
                    " has the unsupported version 1, which carries no checksum of the whole file; "
                    "make the installer again.");
  if (version != kBundleVersion)
    return Fail(BundleErrc::UnsupportedVersion,
                "The resource bundle of " + Quote(path_) + " has the unsupported version " +
                    std::to_string(version) + ".");

  const std::uint32_t count = Get32(trailer + kTrCount);
  const std::uint64_t dataStart = Get64(trailer + kTrDataStart);
  const std::uint64_t tableOffset = Get64(trailer + kTrTableOffset);
  const std::uint64_t tableSize = Get64(trailer + kTrTableSize);
  const std::uint32_t reserved = Get32(trailer + kTrReserved);
  const std::uint32_t checksum = Get32(trailer + kTrChecksum);

  // Each bound below is checked before the value it guards is used for arithmetic or allocation.
  if (reserved != 0) return Damaged(path_, "unknown trailer flags");
  if (count > kBundleMaxEntries) return Damaged(path_, "too many resources");
  if (tableSize > kBundleMaxTableBytes) return Damaged(path_, "table too large");
  // Checked before the subtraction below so it cannot wrap.
  if (trailerOffset < kBundleFileSumsSize) return Damaged(path_, "the file is cut short");
  // The table ends where the file checksums begin.
  const std::uint64_t sumsOffset = trailerOffset - kBundleFileSumsSize;
  // The table must end exactly where the file checksums start, that is tableOffset + tableSize ==
  // sumsOffset.
  if (tableSize > sumsOffset || tableOffset != sumsOffset - tableSize)
    return Damaged(path_, "table outside the file");
  // Every entry takes at least the fixed bytes plus a one-byte name, so this bounds count by
  // tableSize.
  if (tableSize < std::uint64_t(count) * (kBundleEntryFixedBytes + 1))
    return Damaged(path_, "table too small for its entries");
  if (dataStart > tableOffset) return Damaged(path_, "resource area outside the file");

  // tableSize is capped by kBundleMaxTableBytes above, so this allocation is bounded.
  std::vector<std::uint8_t> table(static_cast<std::size_t>(tableSize));
  if (BundleStatus s = ReadAt(tableOffset, table.data(), table.size()); !s) return s;

  // Chains the trailer bytes before the checksum field with the table, the same order EmitBundle
  // uses.
  std::uint32_t crc = BundleCrc32(trailer, kTrChecksum);
  crc = BundleCrc32(table.data(), table.size(), crc);
  if (crc != checksum) return Damaged(path_, "checksum mismatch");

  // The first 4 bytes are the file CRC-32 and the rest is the file SHA-256.
  std::uint8_t sums[kBundleFileSumsSize];
  if (BundleStatus s = ReadAt(sumsOffset, sums, sizeof sums); !s) return s;

  std::vector<BundleEntry> entries;
  entries.reserve(count);
  std::size_t pos = 0;
  const std::size_t end = table.size();
  // Each entry is a 2-byte name length, the name, an 8-byte offset, an 8-byte size and a 4-byte
  // CRC-32.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (end - pos < 2) return Damaged(path_, "table ends inside an entry");
    const std::size_t nameLen = std::size_t(table[pos]) | std::size_t(table[pos + 1]) << 8;
    pos += 2;
    if (nameLen == 0 || nameLen > kBundleMaxNameBytes) return Damaged(path_, "invalid resource name");
    // The 20 bytes are the fixed fields that follow the name.
    if (end - pos < nameLen + 8 + 8 + 4) return Damaged(path_, "table ends inside an entry");
    BundleEntry e;
    e.name.assign(reinterpret_cast<const char*>(table.data() + pos), nameLen);
    pos += nameLen;
    if (e.name.find('\0') != std::string::npos) return Damaged(path_, "invalid resource name");
    e.offset = Get64(table.data() + pos);
    e.size = Get64(table.data() + pos + 8);
    e.crc32 = Get32(table.data() + pos + 16);
    pos += 20;
    // Each resource must lie within [dataStart, tableOffset]. Comparing the size with the room
    // left avoids overflowing offset + size.
    if (e.offset < dataStart || e.offset > tableOffset || e.size > tableOffset - e.offset)
      return Damaged(path_, "resource outside the resource area");
    // Duplicates are found case-insensitively, as Find matches names, so every name resolves to
    // one entry.
    for (const BundleEntry& other : entries)
      if (SameBundleName(other.name, e.name)) return Damaged(path_, "duplicate resource name");
    entries.push_back(std::move(e));
  }
  // Trailing bytes mean count and the table disagree.
  if (pos != end) return Damaged(path_, "unexpected bytes after the table");

  // The resource area starts right after the executable, so dataStart is the executable's size.
  executableSize_ = dataStart;
  fileCrc32_ = Get32(sums);
  std::memcpy(fileSha256_.data(), sums + 4, fileSha256_.size());
  entries_ = std::move(entries);
  return {};
}

// Reads the file once, checking each resource CRC, the file CRC-32 and, if asked, the SHA-256. It
// needs a successful Load, which guarantees fileSize_ covers the trailer and the sums.
BundleStatus ResourceBundle::CheckFile(const BundleCheckOptions& options, BundleSha256* fileSha256) const {
  if (!source_) return Fail(BundleErrc::CannotRead, "No resource bundle is open.");
  // The file checksums: the CRC-32 covers every byte but its own four, the
  // SHA-256 every byte but the 36 of both.
  const std::uint64_t crcBegin = fileSize_ - kBundleTrailerSize - kBundleFileSumsSize;
  const std::uint64_t shaBegin = crcBegin + 4;
  const std::uint64_t sumsEnd = crcBegin + kBundleFileSumsSize;

  // The file cut into pieces at every place where a checked range begins or
  // ends: each piece lies wholly inside or outside each range, so its CRC-32,
  // computed once, is folded into every range that holds it.
  std::vector<std::uint64_t> cuts = {0, fileSize_, crcBegin, shaBegin, sumsEnd};
  for (const BundleEntry& e : entries_) {
    cuts.push_back(e.offset);
    cuts.push_back(e.offset + e.size);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  // The SHA-256 of the checked bytes (the file checksums left out), and that
  // of every byte: the second forks off the first where the file checksums
  // begin.
  Sha256 checked, whole;
  // The library is only required when the caller asked for SHA-256.
  if (options.sha256 && (!checked.ok() || !whole.ok())) return NoSha256(BundleErrc::CannotRead, path_);
  std::vector<std::uint32_t> entryCrcs(entries_.size(), 0);
  std::uint32_t fileCrc = 0;
  std::vector<std::uint8_t> buffer;
  try {
    // Capped at the file size, so a small file does not allocate a full chunk.
    buffer.resize(std::size_t(std::min<std::uint64_t>(kCopyChunk, fileSize_)));
  } catch (const std::bad_alloc&) {
    return Fail(BundleErrc::CannotRead, "Not enough memory to check " + Quote(path_) + ".");
  }
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    const std::uint64_t begin = cuts[i], end = cuts[i + 1];
    // Because shaBegin is a cut, the piece starting at crcBegin is exactly the 4-byte stored CRC.
    // `sums` marks pieces inside the 36 checksum bytes.
    const bool ownCrc = begin == crcBegin, sums = begin >= crcBegin && begin < sumsEnd;
    // `whole` takes on the state of everything before the sums, then gets the sums and the
    // trailer, so it ends as the SHA-256 of every byte. `checked` never gets the sums.
    if (options.sha256 && ownCrc) whole.CopyFrom(checked);
    std::uint32_t pieceCrc = 0;
    for (std::uint64_t at = begin; at < end;) {
      // The stop callback is polled before every chunk, so a stop takes effect within one chunk.
      if (options.stop && options.stop())
        return Fail(BundleErrc::Stopped, "The check of " + Quote(path_) + " was stopped.");
      const std::size_t n = std::size_t(std::min<std::uint64_t>(buffer.size(), end - at));
      if (BundleStatus s = ReadAt(at, buffer.data(), n); !s) return s;
      pieceCrc = BundleCrc32(buffer.data(), n, pieceCrc);
      if (options.sha256) {
        if (!sums) checked.Update(buffer.data(), n);
        if (sums || begin >= sumsEnd) whole.Update(buffer.data(), n);
      }
      at += n;
    }
    const z_off_t length = z_off_t(end - begin);
    // crc32_combine appends a piece's CRC given its length, so the file CRC skips only the stored
    // CRC's own 4 bytes.
    if (!ownCrc) fileCrc = std::uint32_t(::crc32_combine(fileCrc, pieceCrc, length));
    // The cuts guarantee that each piece is wholly inside an entry or wholly outside it. An empty
    // entry gets no piece and stays 0, the CRC-32 of no bytes.
    for (std::size_t k = 0; k < entries_.size(); ++k)
      if (entries_[k].offset <= begin && end <= entries_[k].offset + entries_[k].size)
        entryCrcs[k] = std::uint32_t(::crc32_combine(entryCrcs[k], pieceCrc, length));
  }

  BundleSha256 checkedSha{};
  if (options.sha256) {
    BundleSha256 wholeSha{};
    if (!checked.Final(checkedSha) || !whole.Final(wholeSha)) return NoSha256(BundleErrc::CannotRead, path_);
    if (fileSha256) *fileSha256 = wholeSha;
  }
  // Faults are reported in order: a resource mismatch first, then the file CRC-32, then the
  // SHA-256.
  for (std::size_t k = 0; k < entries_.size(); ++k)
    if (entryCrcs[k] != entries_[k].crc32) return ResourceDamaged(entries_[k].name, path_);
  if (fileCrc != fileCrc32_) return Damaged(path_, "the file does not match its checksum");
  if (options.sha256 && checkedSha != fileSha256_) return Damaged(path_, "the file does not match its SHA-256");
  return {};
}

// A linear, case-insensitive search. The pointer stays valid until the bundle is closed or opened
// again.
const BundleEntry* ResourceBundle::Find(std::string_view name) const {
  for (const BundleEntry& e : entries_)
    if (SameBundleName(e.name, name)) return &e;
  return nullptr;
}

BundleStatus ResourceBundle::Read(std::string_view name, std::vector<std::uint8_t>& data) const {
  const BundleEntry* e = Find(name);
  if (!e)
    return Fail(BundleErrc::NotFound, "The resource " + Quote(name) + " is not in the bundle of " +
                                          Quote(path_) + ".");
  return Read(*e, data);
}

// `data` is empty after every failure, so a caller never gets a partial or unchecked resource.
BundleStatus ResourceBundle::Read(const BundleEntry& entry, std::vector<std::uint8_t>& data) const {
  data.clear();
  if (!source_) return Fail(BundleErrc::CannotRead, "No resource bundle is open.");
  // The table was checked against the file's size when it was loaded; check
  // again in case the caller made up an entry of its own.
  if (entry.offset > fileSize_ || entry.size > fileSize_ - entry.offset)
    return Damaged(path_, "resource outside the file");
  // Matters only where size_t is narrower than 64 bits.
  if (entry.size > std::numeric_limits<std::size_t>::max())
    return Fail(BundleErrc::CannotRead, "The resource " + Quote(entry.name) + " is too large.");
  try {
    data.resize(static_cast<std::size_t>(entry.size));
  } catch (const std::bad_alloc&) {
    return Fail(BundleErrc::CannotRead,
                "Not enough memory to read the resource " + Quote(entry.name) + ".");
  }
  std::uint32_t crc = 0;
  std::size_t done = 0;
  // Reads in chunks and folds each chunk into the CRC as it arrives, so the resource is read only
  // once.
  while (done < data.size()) {
    std::size_t n = std::min(kCopyChunk, data.size() - done);
    if (BundleStatus s = ReadAt(entry.offset + done, data.data() + done, n); !s) {
      data.clear();
      return s;
    }
    crc = BundleCrc32(data.data() + done, n, crc);
    done += n;
  }
  if (crc != entry.crc32) {
    data.clear();
    return ResourceDamaged(entry.name, path_);
  }
  return {};
}

// ---------------------------------------------------------------------------
// Streaming reader

BundleResourceReader::BundleResourceReader(const ResourceBundle& bundle, const BundleEntry& entry)
    : bundle_(bundle), entry_(entry) {
  // Keeps references to the bundle and the entry, so both must outlive the reader. When no bundle
  // is open the reader starts failed, and Read returns 0.
  if (!bundle_.IsOpen())
    status_ = Fail(BundleErrc::CannotRead, "No resource bundle is open.");
}

std::size_t BundleResourceReader::Read(void* buffer, std::size_t size) {
  // Returns 0 once the reader has failed or reached the end.
  if (!status_ || done_ >= entry_.size || size == 0) return 0;
  const std::size_t n = std::size_t(std::min<std::uint64_t>(size, entry_.size - done_));
  if (BundleStatus s = bundle_.ReadAt(entry_.offset + done_, buffer, n); !s) {
    status_ = std::move(s);
    return 0;
  }
  crc_ = BundleCrc32(buffer, n, crc_);
  done_ += n;
  // A mismatch is found only on the read that completes the resource. That read still returns its
  // bytes, and the damage shows in status_ and in Finish.
  if (done_ == entry_.size && crc_ != entry_.crc32) status_ = ResourceDamaged(entry_.name, bundle_.Path());
  return n;
}

// Drains whatever the caller did not read, so the CRC check always runs over the whole resource.
BundleStatus BundleResourceReader::Finish() {
  std::vector<std::uint8_t> buffer;
  while (status_ && done_ < entry_.size) {
    if (buffer.empty()) buffer.resize(std::size_t(std::min<std::uint64_t>(kCopyChunk, entry_.size - done_)));
    if (Read(buffer.data(), buffer.size()) == 0) break;
  }
  // An empty resource is checked here: no read ever completes it.
  if (status_ && entry_.size == 0 && entry_.crc32 != 0) status_ = ResourceDamaged(entry_.name, bundle_.Path());
  return status_;
}

// ---------------------------------------------------------------------------
// Writer

namespace {

using Sink = std::function<bool(const std::uint8_t*, std::size_t)>;

// Applies the same name rules that Load enforces: not empty, not too long, no NUL and unique
// ignoring ASCII case.
BundleStatus CheckResources(const std::vector<BundleResource>& resources) {
  if (resources.size() > kBundleMaxEntries)
    return Fail(BundleErrc::InvalidArgument,
                "Too many resources for one bundle (at most " + std::to_string(kBundleMaxEntries) + ").");
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const std::string& name = resources[i].name;
    if (name.empty()) return Fail(BundleErrc::InvalidArgument, "A resource name is empty.");
    // Only the first 40 bytes of an overlong name go into the message.
    if (name.size() > kBundleMaxNameBytes)
      return Fail(BundleErrc::InvalidArgument, "The resource name " + Quote(name.substr(0, 40)) +
                                                   "... is longer than " +
                                                   std::to_string(kBundleMaxNameBytes) + " bytes.");
    if (name.find('\0') != std::string::npos)
      return Fail(BundleErrc::InvalidArgument, "A resource name contains a NUL character.");
    for (std::size_t j = 0; j < i; ++j)
      if (SameBundleName(resources[j].name, name))
        return Fail(BundleErrc::InvalidArgument,
                    "The resource name " + Quote(name) + " is given twice.");
  }
  return {};
}

// Streams the whole bundled file into `sink`; `what` names the output in errors.
BundleStatus EmitBundle(std::span<const std::uint8_t> executable,
                        const std::vector<BundleResource>& resources, const Sink& sink,
                        const std::string& what) {
  if (BundleStatus s = CheckResources(resources); !s) return s;
  // Splits each write into chunks. A sink reports failure through errno, which the message reads.
  auto write = [&](const std::uint8_t* p, std::size_t n) -> BundleStatus {
    while (n > 0) {
      std::size_t chunk = std::min(n, kCopyChunk);
      if (!sink(p, chunk))
        return Fail(BundleErrc::CannotWrite, "Cannot write " + Quote(what) + ": " + ErrnoText(errno) + ".");
      p += chunk;
      n -= chunk;
    }
    return {};
  };

  // The file checksums are computed over what is written, in file order,
  // the trailer included, which the writer knows before it writes them: the
  // SHA-256 over every byte but the 36 of the file checksums, the CRC-32
  // over every byte but its own 4 (the SHA-256 is inside).
  Sha256 sha;
  if (!sha.ok()) return NoSha256(BundleErrc::CannotWrite, what);
  std::uint32_t prefixCrc = 0;
  // Feeds the prefix CRC and the SHA-256 together, for every byte that precedes the file
  // checksums.
  auto sum = [&](const std::uint8_t* p, std::size_t n) {
    prefixCrc = BundleCrc32(p, n, prefixCrc);
    sha.Update(p, n);
  };

  std::vector<std::uint8_t> table;
  // `pos` is the file offset of the next resource and starts right after the executable. After the
  // loop it is the table offset.
  std::uint64_t pos = executable.size();
  sum(executable.data(), executable.size());
  if (BundleStatus s = write(executable.data(), executable.size()); !s) return s;
  for (const BundleResource& r : resources) {
    // CheckResources has already bounded the name length to kBundleMaxNameBytes before it is
    // stored in 16 bits.
    Put16(table, std::uint16_t(r.name.size()));
    table.insert(table.end(), r.name.begin(), r.name.end());
    Put64(table, pos);
    Put64(table, r.data.size());
    // A resource's own CRC starts from 0, apart from the running file checksums.
    Put32(table, BundleCrc32(r.data.data(), r.data.size()));
    sum(r.data.data(), r.data.size());
    if (BundleStatus s = write(r.data.data(), r.data.size()); !s) return s;
    pos += r.data.size();
  }

  std::vector<std::uint8_t> trailer;
  trailer.reserve(kBundleTrailerSize);
  Put32(trailer, kBundleVersion);
  Put32(trailer, std::uint32_t(resources.size()));
  Put64(trailer, executable.size());
  Put64(trailer, pos);
  Put64(trailer, table.size());
  // Reserved, written as zero; Load rejects any other value.
  Put32(trailer, 0);
  // Covers the 36 trailer bytes written so far, then the table, which matches the check in Load.
  std::uint32_t crc = BundleCrc32(trailer.data(), trailer.size());
  crc = BundleCrc32(table.data(), table.size(), crc);
  Put32(trailer, crc);
  trailer.insert(trailer.end(), std::begin(kBundleMagic), std::end(kBundleMagic));

  // The table follows the resources in the file. The trailer goes only into the SHA-256 for now,
  // because the CRC must first take the digest bytes, which come before the trailer.
  sum(table.data(), table.size());
  sha.Update(trailer.data(), trailer.size());
  BundleSha256 digest{};
  if (!sha.Final(digest)) return NoSha256(BundleErrc::CannotWrite, what);
  // Continues the prefix CRC with the digest and then the trailer, leaving out only the CRC's own
  // 4 bytes, which matches how CheckFile skips its ownCrc piece.
  std::uint32_t fileCrc = BundleCrc32(digest.data(), digest.size(), prefixCrc);
  fileCrc = BundleCrc32(trailer.data(), trailer.size(), fileCrc);
  std::vector<std::uint8_t> sums;
  sums.reserve(kBundleFileSumsSize);
  Put32(sums, fileCrc);
  sums.insert(sums.end(), digest.begin(), digest.end());

  // The tail is written in file order: the table, the checksums, then the trailer.
  if (BundleStatus s = write(table.data(), table.size()); !s) return s;
  if (BundleStatus s = write(sums.data(), sums.size()); !s) return s;
  return write(trailer.data(), trailer.size());
}

}  // namespace

// Builds the bundle in `out`. It is left empty on failure, so callers never see a partial bundle.
BundleStatus BuildBundle(std::span<const std::uint8_t> executable,
                         const std::vector<BundleResource>& resources,
                         std::vector<std::uint8_t>& out) {
  out.clear();
  Sink sink = [&out](const std::uint8_t* p, std::size_t n) {
    try {
      out.insert(out.end(), p, p + n);
    } catch (const std::bad_alloc&) {
      // Setting ENOMEM lets the write helper report an out-of-memory error.
      errno = ENOMEM;
      return false;
    }
    return true;
  };
  BundleStatus s = EmitBundle(executable, resources, sink, "(memory)");
  if (!s) out.clear();
  return s;
}

// Writes to a mkstemp file next to outPath, makes it executable, syncs it and renames it over
// outPath. Any failure unlinks the temporary file, so outPath stays as it was.
BundleStatus WriteBundle(const std::string& outPath, std::span<const std::uint8_t> executable,
                         const std::vector<BundleResource>& resources) {
  // Validated before the temporary file is created, so invalid names leave nothing on disk.
  if (BundleStatus s = CheckResources(resources); !s) return s;
  std::string tmp = outPath + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0)
    return Fail(BundleErrc::CannotWrite, "Cannot create " + Quote(outPath) + ": " + ErrnoText(errno) + ".");
  Sink sink = [fd](const std::uint8_t* p, std::size_t n) { return internal::WriteAll(fd, p, n); };
  BundleStatus s = EmitBundle(executable, resources, sink, outPath);
  if (s && ::fchmod(fd, 0755) != 0)
    s = Fail(BundleErrc::CannotWrite, "Cannot write " + Quote(outPath) + ": " + ErrnoText(errno) + ".");
  if (s && ::fsync(fd) != 0)
    s = Fail(BundleErrc::CannotWrite, "Cannot write " + Quote(outPath) + ": " + ErrnoText(errno) + ".");
  // The descriptor is always closed. Its error is reported only if nothing failed before it.
  if (::close(fd) != 0 && s)
    s = Fail(BundleErrc::CannotWrite, "Cannot write " + Quote(outPath) + ": " + ErrnoText(errno) + ".");
  if (s && ::rename(tmp.c_str(), outPath.c_str()) != 0)
    s = Fail(BundleErrc::CannotWrite, "Cannot write " + Quote(outPath) + ": " + ErrnoText(errno) + ".");
  if (!s) ::unlink(tmp.c_str());
  return s;
}

}  // namespace platform
