// Named resources appended to an executable.
//
// The setup executable carries its packages (SETUP, PRODUCT) as a bundle
// appended behind the program's own bytes:
//
//   [executable][resource data ...][table][file checksums][trailer]
//
// The fixed-size trailer at the very end of the file locates the table; the
// table names every resource with its offset, size and CRC-32. A checksum over
// the trailer's fields and the table detects damage before any offset is used.
// The file checksums cover the rest of the file: the executable, every
// resource, the table and the trailer; the CRC-32 covers the SHA-256 as well.
// The byte layout is documented in docs/bundle.md.
//
// Every number read from a file is treated as hostile: nothing is allocated or
// read before it has been checked against the file's size and the limits below.
// Failures are reported as a BundleStatus (code and finished message); callers
// above the platform layer turn them into exceptions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <sys/types.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class BundleErrc {
  Ok = 0,
  CannotOpen,          // the file cannot be opened or its size read
  CannotRead,          // a read failed or the file ended early
  NoBundle,            // the file carries no bundle (no trailer magic, nothing behind the executable)
  UnsupportedVersion,  // a trailer of a layout this program does not know
  Damaged,             // trailer, table, a resource's data or the whole file fail their checks, or the file is cut short
  NotFound,            // no resource of that name
  InvalidArgument,     // writer: bad or duplicate name, too many resources
  CannotWrite,         // writer: the output cannot be created or written
  Stopped,             // CheckFile: ended early because the caller asked it to
};

struct BundleStatus {
  BundleErrc code = BundleErrc::Ok;
  std::string message;  // empty when code is Ok

  bool ok() const { return code == BundleErrc::Ok; }
  explicit operator bool() const { return ok(); }
};

// Layout constants (see docs/bundle.md).
inline constexpr char kBundleMagic[8] = {'O', 'R', 'V', 'O', 'B', 'N', 'D', 'L'};
inline constexpr std::uint32_t kBundleVersion = 2;
inline constexpr std::size_t kBundleTrailerSize = 48;
// Right before the trailer, the file checksums: the CRC-32 of every byte of
// the file except its own 4, then the SHA-256 of every byte except these 36.
inline constexpr std::size_t kBundleFileSumsSize = 4 + 32;
inline constexpr std::size_t kBundleMaxEntries = 4096;
inline constexpr std::size_t kBundleMaxNameBytes = 1024;
// Per entry: name length (2), name, offset (8), size (8), CRC-32 (4).
inline constexpr std::size_t kBundleEntryFixedBytes = 2 + 8 + 8 + 4;
inline constexpr std::uint64_t kBundleMaxTableBytes =
    kBundleMaxEntries * (kBundleEntryFixedBytes + kBundleMaxNameBytes);

using BundleSha256 = std::array<std::uint8_t, 32>;

// Lower-case hexadecimal digits of a digest (as sha256sum prints it).
std::string BundleHex(const BundleSha256& digest);

struct BundleEntry {
  std::string name;           // UTF-8, never empty, no NUL
  std::uint64_t offset = 0;   // from the start of the file
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;    // CRC-32 (IEEE 802.3) of the data
};

// CRC-32 as used by the bundle (reflected polynomial 0xEDB88320, initial and
// final XOR 0xFFFFFFFF; "123456789" gives 0xCBF43926). Pass the previous
// result as `crc` to continue over several buffers.
std::uint32_t BundleCrc32(const void* data, std::size_t size, std::uint32_t crc = 0);

// Resource names compare without regard to the case of ASCII letters.
bool SameBundleName(std::string_view a, std::string_view b);

// What ResourceBundle::CheckFile does besides its CRC-32 checks.
struct BundleCheckOptions {
  bool sha256 = false;         // also compare the stored SHA-256 (costs more than the CRC-32)
  std::function<bool()> stop;  // asked before every read; true ends the pass
};

class ResourceBundle {
 public:
  ResourceBundle();
  ~ResourceBundle();
  ResourceBundle(ResourceBundle&&) noexcept;
  ResourceBundle& operator=(ResourceBundle&&) noexcept;
  ResourceBundle(const ResourceBundle&) = delete;
  ResourceBundle& operator=(const ResourceBundle&) = delete;

  // Opens the bundle of the running executable (/proc/self/exe); messages
  // and Path() name the executable's own path.
  BundleStatus OpenSelf();
  // Opens the bundle appended to the file at `path`. The file stays open
  // until the bundle is closed or destroyed, so a later rename or deletion of
  // the path does not affect reading. Messages and Path() name the file as
  // displayName when given.
  BundleStatus Open(const std::string& path);
  BundleStatus Open(const std::string& path, const std::string& displayName);
  // Opens a bundle held in memory (a whole file's bytes); the bytes are copied.
  BundleStatus OpenBytes(std::span<const std::uint8_t> bytes, std::string displayName = "(memory)");
  void Close();

  bool IsOpen() const;
  const std::string& Path() const { return path_; }
  // Bytes in front of the bundle: the executable itself.
  std::uint64_t ExecutableSize() const { return executableSize_; }
  std::uint64_t FileSize() const { return fileSize_; }
  // The file checksums as stored in the file (not yet compared: CheckFile).
  std::uint32_t StoredFileCrc32() const { return fileCrc32_; }
  const BundleSha256& StoredFileSha256() const { return fileSha256_; }

  std::size_t Count() const { return entries_.size(); }
  const BundleEntry& Entry(std::size_t index) const { return entries_.at(index); }
  const std::vector<BundleEntry>& Entries() const { return entries_; }
  // The first entry whose name matches (ASCII letters case-folded), or null.
  const BundleEntry* Find(std::string_view name) const;
  bool Contains(std::string_view name) const { return Find(name) != nullptr; }

  // Reads a resource's bytes and checks them against the CRC-32 of the table.
  BundleStatus Read(std::string_view name, std::vector<std::uint8_t>& data) const;
  BundleStatus Read(const BundleEntry& entry, std::vector<std::uint8_t>& data) const;

  // One pass front to back over the whole file, in 1 MiB reads, checking
  // every checksum the file carries: the CRC-32 of each resource (the first
  // in table order that fails gives the message Read gives), then the CRC-32
  // of the whole file ("the file does not match its checksum"), then, with
  // BundleCheckOptions::sha256, its SHA-256. Each byte is read once. A failed
  // read is CannotRead; a pass that `stop` ended early is Stopped.
  // With options.sha256, a non-null fileSha256 receives the SHA-256 of the
  // file as it is, every byte included (what sha256sum prints), whenever the
  // pass has read the whole file (Ok or Damaged).
  BundleStatus CheckFile(const BundleCheckOptions& options = {}, BundleSha256* fileSha256 = nullptr) const;

  // Reads `size` bytes at `offset` of the file (no checksum); CannotRead
  // when the file ends early or a read fails.
  BundleStatus ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const;

 public:
  class Source;  // where the bytes come from (file or memory); internal

 private:
  BundleStatus Load();

  std::unique_ptr<Source> source_;
  std::string path_;
  std::uint64_t fileSize_ = 0;
  std::uint64_t executableSize_ = 0;
  std::uint32_t fileCrc32_ = 0;
  BundleSha256 fileSha256_{};
  std::vector<BundleEntry> entries_;
};

// Reads one resource front to back straight from the bundle's file in the
// caller's blocks, checking its CRC-32 in the same pass: nothing of the
// resource is held in memory. The bundle must stay open while the reader is
// used. After the last byte has been read the checksum is compared; a
// mismatch is Damaged with the message Read gives. A failed read (the file
// cut short meanwhile, an I/O error) is CannotRead. After a failure Read
// delivers nothing more and Status() tells why.
class BundleResourceReader {
 public:
  BundleResourceReader(const ResourceBundle& bundle, const BundleEntry& entry);

  // Up to size bytes from the current position; 0 at the end or after a
  // failure.
  std::size_t Read(void* buffer, std::size_t size);
  // Reads what is left unread (without keeping it) and returns Status():
  // whether the whole resource was there and matched its checksum.
  BundleStatus Finish();
  const BundleStatus& Status() const { return status_; }
  std::uint64_t Size() const { return entry_.size; }
  std::uint64_t Position() const { return done_; }

 private:
  const ResourceBundle& bundle_;
  BundleEntry entry_;
  std::uint64_t done_ = 0;
  std::uint32_t crc_ = 0;
  BundleStatus status_;
};

// The read primitive of bundles opened from a file (pread by default), for
// tests that inject short reads, interruptions and errors; nullptr restores
// pread. Not to be changed while a bundle is being read.
using BundlePreadFunction = ssize_t (*)(int fd, void* buffer, std::size_t size, off_t offset);
void SetBundlePreadForTesting(BundlePreadFunction function);

// One resource to append.
struct BundleResource {
  std::string name;
  std::span<const std::uint8_t> data;
};

// Builds executable + resources + table + file checksums + trailer in memory.
BundleStatus BuildBundle(std::span<const std::uint8_t> executable,
                         const std::vector<BundleResource>& resources,
                         std::vector<std::uint8_t>& out);

// Writes executable + resources + table + file checksums + trailer to
// `outPath`: the file is written under a temporary name beside it, flushed to
// disk and then renamed over `outPath`, so a failed write never leaves a
// half-written installer.
// The result gets the mode rwxr-xr-x (less the umask).
BundleStatus WriteBundle(const std::string& outPath,
                         std::span<const std::uint8_t> executable,
                         const std::vector<BundleResource>& resources);

}  // namespace platform
