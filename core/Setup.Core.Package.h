// Setup packages (IPK5): named files over one LZMA-compressed body.
//
// File layout (integers little-endian):
//   0   4  magic "IPK5"
//   4   4  CRC-32 of the uncompressed body (TQELHashCRC32)
//   8   4  body size in bytes
//   12  .. the body compressed by the LZMA layer (5 property bytes, data, no
//          end marker), every byte XORed with the key (ScrambleBuffer)
// Body: the entries' data back to back, then the file table (int32 count,
// then per entry: uint16 name length in UTF-16 units, the UTF-16LE name,
// int64 offset from the start of the body, int64 size), then the table's
// byte length as uint32 (itself excluded).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Lzma.h"
#include "QEL.Classes.Stream.h"
#include "QEL.SysUtils.h"

// A package whose magic, size or checksum is wrong.
class ESetupPackageReadError : public Exception {
public:
  ESetupPackageReadError() : Exception("Package was corrupted") {}
  // "Package was corrupted", then on a line of its own what was damaged.
  explicit ESetupPackageReadError(const std::string& what) : Exception("Package was corrupted\r\n" + what) {}
};

// The key every package is scrambled with.
inline constexpr std::string_view SetupPackageKey = "8416093527";

// Running state of the key scramble: the key's bytes and the index of the
// byte that meets the next data byte.
struct TSetupKey {
  std::vector<std::uint8_t> Key;
  std::size_t Position = 0;

  explicit TSetupKey(std::string_view keyText = SetupPackageKey)
      : Key(keyText.begin(), keyText.end()) {}
};

// XORs every byte with the key byte at Position and advances Position (mod
// the key's length), so the result does not depend on how the stream is cut
// into buffers. The same call scrambles and unscrambles. An empty key changes
// nothing.
void ScrambleBuffer(TSetupKey& key, std::uint8_t* buffer, std::size_t count);

struct TSetupPackageFileTableItem {
  std::string Name;  // UTF-8 here, UTF-16LE in the file
  std::int64_t Offset = 0;
  std::int64_t Size = 0;
};

class TSetupPackageFileTable {
public:
  // Appends an empty item and returns it (references stay valid).
  TSetupPackageFileTableItem& Add();
  // The first item whose name equals name without regard to case (SameText).
  // Looked up in an index of the names, made on the first lookup after Add,
  // Delete or Clear (an item's name is not to change after that); lookups
  // may run on several threads at once.
  bool Find(std::string_view name, const TSetupPackageFileTableItem*& item) const;
  int Count() const { return static_cast<int>(items_.size()); }
  const TSetupPackageFileTableItem& Items(int index) const { return *items_.at(static_cast<std::size_t>(index)); }
  void Delete(int index) {
    items_.erase(items_.begin() + index);
    index_.clear();
  }
  void Clear() {
    items_.clear();
    index_.clear();
  }

  // Reads a table (count, then the entries) from the stream's position.
  // EReadError when the stream ends inside the table or the count is negative
  // or larger than the rest of the stream could hold.
  void LoadFromStream(TStream& stream);
  // The same from bytes in memory; returns how many of them the table took.
  std::size_t LoadFromBytes(const void* data, std::size_t size);
  // Writes the table in the same layout. A name longer than 65,535 UTF-16
  // units raises EInvalidOperation.
  void SaveToStream(TStream& stream) const;
  // Whether both tables hold the same items in the same order: names,
  // offsets and sizes, names compared as they are.
  bool SameAs(const TSetupPackageFileTable& other) const;

private:
  void BuildIndex() const;

  std::vector<std::unique_ptr<TSetupPackageFileTableItem>> items_;
  // Case-folded name to the first item of that name; empty until needed.
  mutable std::unordered_map<std::u32string, const TSetupPackageFileTableItem*> index_;
  mutable std::mutex indexLock_;
};

class TCustomSetupPackage {
public:
  virtual ~TCustomSetupPackage() = default;
  TCustomSetupPackage(const TCustomSetupPackage&) = delete;
  TCustomSetupPackage& operator=(const TCustomSetupPackage&) = delete;

  bool Contains(std::string_view name) const;
  // False when there is no such entry; otherwise a new stream holding a copy
  // of the entry's bytes, positioned at 0. An entry that reaches outside the
  // body raises EReadError. Safe to call from several threads at once.
  bool Extract(std::string_view name, std::unique_ptr<TMemoryStream>& stream) const;
  // The entry's bytes where they lie in the body, without a copy: valid as
  // long as the package. False when there is no such entry; EReadError as
  // Extract.
  struct TEntryView {
    const std::uint8_t* Data = nullptr;
    std::int64_t Size = 0;
  };
  bool View(std::string_view name, TEntryView& view) const;
  const TSetupPackageFileTable& FileTable() const { return table_; }
  // The uncompressed body (entries' data, table, table size once complete).
  const TMemoryStream& Body() const { return body_; }
  // The file table's bytes as they lie in a complete body (count and
  // entries, the size field after them excluded); empty when the body
  // holds no table it could end with.
  std::string_view TableBytes() const;

protected:
  TCustomSetupPackage() = default;

  TSetupPackageFileTable table_;
  TMemoryStream body_;
};

// The bundle resource that carries a copy of the product package's file
// table (TableBytes), so that the product's files can be found while the
// body is still being decoded. An installer may lack it.
inline constexpr std::string_view SetupProductIndexResource = "PRODUCT.INDEX";

// The body size a package's header gives, from the package's first bytes,
// without decoding anything; -1 when they are no package header (or fewer
// than its 12 bytes). The body holds the entries' data and the table, so it
// is at least what the entries take.
std::int64_t SetupPackageBodySize(const void* header, std::size_t size);

class TSetupPackageReader : public TCustomSetupPackage {
public:
  // Reads a whole package from the stream's position. Raises
  // ESetupPackageReadError for a wrong magic, size or checksum,
  // EInvalidOperation ("LZMA Error (%d)") for codec failures and EReadError
  // for a header or table that cannot be read.
  explicit TSetupPackageReader(TStream& stream);

  // An empty reader, for Read.
  TSetupPackageReader() = default;
  // Told, while the body is decoded, which of its bytes are final: body is
  // where the whole body will lie, decoded how many bytes from its start
  // are written. Called on the decoding thread after every block; not
  // called for a body whose header claims more than its input could hold,
  // which is decoded into memory that moves as it grows.
  using TDecodeProgress = std::function<void(const std::uint8_t* body, std::uint64_t decoded)>;
  // Reads a whole package into this empty reader as the constructor does,
  // raising the same errors. The body's memory stays where progress showed
  // it for the reader's lifetime, also when Read raises: bytes handed out
  // while decoding stay readable, whatever the end of the body turns out
  // to be. The checksum and the table are checked only at the end.
  void Read(TStream& stream, const TDecodeProgress& progress = nullptr);
};

class TSetupPackageBuilder : public TCustomSetupPackage {
public:
  explicit TSetupPackageBuilder(std::string_view keyText = SetupPackageKey);

  // Appends the whole content of stream as an entry called name (duplicates
  // are not checked: Find returns the first). A name longer than 65,535
  // UTF-16 units, or an Add after Commit, raises EInvalidOperation.
  void Add(TStream& stream, std::string_view name);
  // Writes the package at the stream's position, at LZMA level 0..9.
  // Done once per builder; a second Commit raises EInvalidOperation, as does
  // a body of 4 GiB or more.
  void Commit(TStream& stream, int level);
  // Creates (or truncates) the file and commits into it. A file left
  // incomplete by a failure is removed.
  void Commit(const std::string& fileName, int level);

private:
  std::string keyText_;
  bool committed_ = false;
};
