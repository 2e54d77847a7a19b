#include "Setup.Core.Package.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "QEL.Hashes.h"
#include "QEL.Text.h"
#include "QEL.Utils.FileSystem.h"
#include "QEL.Utils.Stream.h"

namespace {

constexpr char kMagic[4] = {'I', 'P', 'K', '5'};
constexpr std::size_t kHeaderSize = 12;
// Smallest table entry: name length, empty name, offset, size.
constexpr std::int64_t kMinEntrySize = 2 + 8 + 8;
constexpr std::size_t kMaxNameUnits = 0xFFFF;

std::uint32_t GetLE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

void PutLE32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutLE64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t GetLE64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// A read-only window on bytes owned by someone else; reads stop at its end.
class TByteViewStream : public TStream {
public:
  TByteViewStream(const std::uint8_t* data, std::int64_t size) : data_(data), size_(size) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    if (count <= 0 || pos_ >= size_) return 0;
    std::int64_t n = std::min(count, size_ - pos_);
    std::memcpy(buffer, data_ + pos_, static_cast<std::size_t>(n));
    pos_ += n;
    return n;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                        : origin == TSeekOrigin::soCurrent ? pos_
                                                           : size_;
    if (offset < -base || offset > size_ - base) throw EReadError();
    pos_ = base + offset;
    return pos_;
  }
  std::int64_t GetSize() override { return size_; }
  void SetSize(std::int64_t) override { throw EWriteError(); }

private:
  const std::uint8_t* data_;
  std::int64_t size_;
  std::int64_t pos_ = 0;
};

// Passes writes on to a memory stream and keeps the CRC-32 of everything
// written, so the checksum is taken while each block is still in the cache
// instead of in a second pass over the whole body.
class TChecksumWriter : public TStream {
public:
  explicit TChecksumWriter(TMemoryStream& target) : target_(target) {}
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    const std::int64_t n = target_.Write(buffer, count);
    if (n > 0) crc_.Update(buffer, static_cast<std::size_t>(n));
    return n;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    if (offset != 0 || origin != TSeekOrigin::soCurrent) throw EReadError();
    return target_.GetPosition();
  }
  std::int64_t GetSize() override { return target_.GetSize(); }
  void SetSize(std::int64_t) override { throw EWriteError(); }
  std::uint32_t Crc() const { return crc_.Value(); }

private:
  TMemoryStream& target_;
  TQELHashCRC32 crc_;
};

// Room to reserve for a body before decoding: the header's size, but no more
// than the compressed input could plausibly expand to, so a damaged header
// does not reserve gigabytes up front. The stream grows past it if needed.
std::int64_t BodyCapacityHint(TStream& source, std::uint32_t bodySize) {
  std::int64_t remaining = 0;
  try {
    remaining = std::max<std::int64_t>(0, source.GetSize() - source.GetPosition());
  } catch (const Exception&) {
    remaining = 0;
  }
  constexpr std::int64_t kRatio = 16;
  constexpr std::int64_t kSlack = 1 << 20;
  std::int64_t plausible = remaining > (std::numeric_limits<std::int64_t>::max() - kSlack) / kRatio
                               ? std::numeric_limits<std::int64_t>::max()
                               : remaining * kRatio + kSlack;
  return std::min<std::int64_t>(bodySize, plausible);
}

}  // namespace

// ---------------------------------------------------------------------------

void ScrambleBuffer(TSetupKey& key, std::uint8_t* buffer, std::size_t count) {
  const std::size_t len = key.Key.size();
  if (len == 0 || count == 0) return;
  const std::uint8_t* k = key.Key.data();
  std::size_t pos = key.Position % len;
  std::size_t i = 0;
  // Whole runs of a repeated key block first: after each run the key
  // position is back where it started.
  constexpr std::size_t kRun = 256;
  if (len <= 64 && count >= 2 * kRun) {
    const std::size_t run = kRun - kRun % len;
    std::uint8_t pattern[kRun];
    for (std::size_t j = 0; j < run; ++j) pattern[j] = k[(pos + j) % len];
    for (; i + run <= count; i += run)
      for (std::size_t j = 0; j < run; ++j) buffer[i + j] ^= pattern[j];
  }
  for (; i < count; ++i) {
    buffer[i] ^= k[pos];
    if (++pos == len) pos = 0;
  }
  key.Position = pos;
}

// ---------------------------------------------------------------------------
// TSetupPackageFileTable

TSetupPackageFileTableItem& TSetupPackageFileTable::Add() {
  items_.push_back(std::make_unique<TSetupPackageFileTableItem>());
  index_.clear();  // the new item's name is set after this returns
  return *items_.back();
}

namespace {

// The name as SameText compares it: code point by code point, folded.
std::u32string FoldedName(std::string_view name) {
  std::u32string key;
  key.reserve(name.size());
  for (size_t i = 0; i < name.size();) key += FoldCodePoint(NextCodePoint(name, i));
  return key;
}

}  // namespace

void TSetupPackageFileTable::BuildIndex() const {
  index_.reserve(items_.size());
  for (const auto& it : items_) index_.emplace(FoldedName(it->Name), it.get());  // the first of a name stays
}

bool TSetupPackageFileTable::Find(std::string_view name, const TSetupPackageFileTableItem*& item) const {
  item = nullptr;
  if (items_.empty()) return false;
  std::lock_guard guard(indexLock_);
  // Add, Delete and Clear drop the index; it is made again here, after the
  // item Add handed out has got its name.
  if (index_.empty()) BuildIndex();
  auto found = index_.find(FoldedName(name));
  if (found == index_.end()) return false;
  item = found->second;
  return true;
}

void TSetupPackageFileTable::LoadFromStream(TStream& stream) {
  items_.clear();
  std::uint8_t buf[8];
  stream.ReadBuffer(buf, 4);
  const auto count = static_cast<std::int32_t>(GetLE32(buf));
  if (count < 0) throw EReadError();
  // Every entry takes at least kMinEntrySize bytes: a count the rest of the
  // stream cannot hold is refused before anything is reserved for it.
  std::int64_t left = stream.GetSize() - stream.GetPosition();
  if (count > left / kMinEntrySize) throw EReadError();
  items_.reserve(static_cast<std::size_t>(count));
  std::u16string name;
  std::vector<std::uint8_t> raw;
  for (std::int32_t i = 0; i < count; ++i) {
    stream.ReadBuffer(buf, 2);
    const std::size_t units = std::size_t(buf[0]) | (std::size_t(buf[1]) << 8);
    raw.resize(units * 2);
    if (units) stream.ReadBuffer(raw.data(), static_cast<std::int64_t>(raw.size()));
    name.resize(units);
    for (std::size_t u = 0; u < units; ++u)
      name[u] = static_cast<char16_t>(raw[2 * u] | (raw[2 * u + 1] << 8));
    auto& item = Add();
    item.Name = Utf16ToUtf8(name);
    stream.ReadBuffer(buf, 8);
    item.Offset = static_cast<std::int64_t>(GetLE64(buf));
    stream.ReadBuffer(buf, 8);
    item.Size = static_cast<std::int64_t>(GetLE64(buf));
  }
}

std::size_t TSetupPackageFileTable::LoadFromBytes(const void* data, std::size_t size) {
  TByteViewStream view(static_cast<const std::uint8_t*>(data), static_cast<std::int64_t>(size));
  LoadFromStream(view);
  return static_cast<std::size_t>(view.GetPosition());
}

bool TSetupPackageFileTable::SameAs(const TSetupPackageFileTable& other) const {
  if (items_.size() != other.items_.size()) return false;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const TSetupPackageFileTableItem &a = *items_[i], &b = *other.items_[i];
    if (a.Offset != b.Offset || a.Size != b.Size || a.Name != b.Name) return false;
  }
  return true;
}

void TSetupPackageFileTable::SaveToStream(TStream& stream) const {
  std::uint8_t buf[8];
  PutLE32(buf, static_cast<std::uint32_t>(items_.size()));
  stream.WriteBuffer(buf, 4);
  std::vector<std::uint8_t> raw;
  for (const auto& it : items_) {
    const std::u16string name = Utf8ToUtf16(it->Name);
    if (name.size() > kMaxNameUnits)
      throw EInvalidOperation(Format("Package entry name is too long: %s", it->Name));
    raw.resize(2 + name.size() * 2);
    raw[0] = static_cast<std::uint8_t>(name.size());
    raw[1] = static_cast<std::uint8_t>(name.size() >> 8);
    for (std::size_t u = 0; u < name.size(); ++u) {
      raw[2 + 2 * u] = static_cast<std::uint8_t>(name[u]);
      raw[3 + 2 * u] = static_cast<std::uint8_t>(name[u] >> 8);
    }
    stream.WriteBuffer(raw.data(), static_cast<std::int64_t>(raw.size()));
    PutLE64(buf, static_cast<std::uint64_t>(it->Offset));
    stream.WriteBuffer(buf, 8);
    PutLE64(buf, static_cast<std::uint64_t>(it->Size));
    stream.WriteBuffer(buf, 8);
  }
}

// ---------------------------------------------------------------------------
// TCustomSetupPackage

bool TCustomSetupPackage::Contains(std::string_view name) const {
  const TSetupPackageFileTableItem* item;
  return table_.Find(name, item);
}

bool TCustomSetupPackage::View(std::string_view name, TEntryView& view) const {
  const TSetupPackageFileTableItem* item;
  if (!table_.Find(name, item)) return false;
  const std::int64_t bodySize = body_.Size();
  if (item->Offset < 0 || item->Size < 0 || item->Offset > bodySize ||
      item->Size > bodySize - item->Offset)
    throw EReadError();
  view.Data = body_.Memory() + item->Offset;
  view.Size = item->Size;
  return true;
}

bool TCustomSetupPackage::Extract(std::string_view name, std::unique_ptr<TMemoryStream>& stream) const {
  TEntryView view;
  if (!View(name, view)) return false;
  // Copied straight from the body's memory: the body's position is never
  // moved, so the main thread and the worker may extract at the same time.
  auto out = std::make_unique<TMemoryStream>();
  out->SetCapacity(view.Size);
  if (view.Size > 0) out->WriteBuffer(view.Data, view.Size);
  out->SetPosition(0);
  stream = std::move(out);
  return true;
}

std::string_view TCustomSetupPackage::TableBytes() const {
  const std::int64_t size = body_.Size();
  if (size < 4) return {};
  const std::uint32_t tableSize = GetLE32(body_.Memory() + size - 4);
  if (tableSize > size - 4) return {};
  return std::string_view(reinterpret_cast<const char*>(body_.Memory() + size - 4 - tableSize), tableSize);
}

std::int64_t SetupPackageBodySize(const void* header, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(header);
  if (size < kHeaderSize || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return -1;
  return std::int64_t(GetLE32(bytes + 8));
}

// ---------------------------------------------------------------------------
// TSetupPackageReader

TSetupPackageReader::TSetupPackageReader(TStream& stream) { Read(stream); }

void TSetupPackageReader::Read(TStream& stream, const TDecodeProgress& progress) {
  std::uint8_t header[kHeaderSize];
  stream.ReadBuffer(header, kHeaderSize);
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) throw ESetupPackageReadError();
  const std::uint32_t checksum = GetLE32(header + 4);
  const std::uint32_t bodySize = GetLE32(header + 8);

  TSetupKey key(SetupPackageKey);
  const TPreprocessor unscramble = [&key](std::uint8_t* buf, std::size_t n) { ScrambleBuffer(key, buf, n); };
  const std::int64_t capacity = BodyCapacityHint(stream, bodySize);
  body_.SetCapacity(capacity);
  std::uint32_t crc;
  if (capacity == static_cast<std::int64_t>(bodySize)) {
    // Room for the whole body: decoded straight into it, no copy.
    TQELHashCRC32 hash;
    std::uint64_t produced = 0;
    std::uint8_t* const body = body_.Memory();
    std::uint64_t decoded = 0;
    LzmaDecodeToMemory(stream, unscramble, body, bodySize, produced,
                       [&](const std::uint8_t* p, std::size_t n) {
                         hash.Update(p, n);
                         decoded += n;
                         if (progress) progress(body, decoded);
                       });
    body_.Extend(static_cast<std::int64_t>(produced));
    crc = hash.Value();
  } else {
    // A size the input cannot plausibly hold: the body grows as it comes.
    TChecksumWriter writer(body_);
    LzmaDecodeStream(stream, writer, unscramble, bodySize);
    crc = writer.Crc();
  }

  body_.SetPosition(0);
  if (body_.GetSize() != static_cast<std::int64_t>(bodySize) || crc != checksum)
    throw ESetupPackageReadError();

  // The table ends 4 bytes before the end of the body, where its size is.
  if (bodySize < 4) throw EReadError();
  const std::uint32_t tableSize = GetLE32(body_.Memory() + bodySize - 4);
  if (tableSize > bodySize - 4) throw EReadError();
  const std::uint32_t tableStart = bodySize - 4 - tableSize;
  TByteViewStream view(body_.Memory() + tableStart, tableSize);
  table_.LoadFromStream(view);
}

// ---------------------------------------------------------------------------
// TSetupPackageBuilder

TSetupPackageBuilder::TSetupPackageBuilder(std::string_view keyText) : keyText_(keyText) {}

void TSetupPackageBuilder::Add(TStream& stream, std::string_view name) {
  if (committed_) throw EInvalidOperation("Package was already committed");
  if (Utf16Length(name) > kMaxNameUnits)
    throw EInvalidOperation(Format("Package entry name is too long: %s", name));
  auto& item = table_.Add();
  item.Name = std::string(name);
  body_.Seek(0, TSeekOrigin::soEnd);
  item.Offset = body_.GetPosition();
  try {
    stream.SetPosition(0);
    item.Size = body_.CopyFrom(stream, stream.GetSize());
  } catch (...) {
    // Leave the package as it was before this call.
    body_.SetSize(item.Offset);
    table_.Delete(table_.Count() - 1);
    throw;
  }
}

void TSetupPackageBuilder::Commit(TStream& stream, int level) {
  if (committed_) throw EInvalidOperation("Package was already committed");
  committed_ = true;

  TMemoryStream table;
  table_.SaveToStream(table);
  body_.Seek(0, TSeekOrigin::soEnd);
  table.SetPosition(0);
  body_.CopyFrom(table, table.GetSize());
  if (table.GetSize() > std::numeric_limits<std::uint32_t>::max())
    throw EInvalidOperation("Package is too large");
  std::uint8_t sizeField[4];
  PutLE32(sizeField, static_cast<std::uint32_t>(table.GetSize()));
  body_.WriteBuffer(sizeField, 4);
  if (body_.GetSize() > std::numeric_limits<std::uint32_t>::max())
    throw EInvalidOperation("Package is too large");

  std::uint8_t header[kHeaderSize];
  std::memcpy(header, kMagic, 4);
  PutLE32(header + 4, TQELHashCRC32::Crc32(body_.Memory(), static_cast<std::size_t>(body_.GetSize())));
  PutLE32(header + 8, static_cast<std::uint32_t>(body_.GetSize()));
  stream.WriteBuffer(header, kHeaderSize);

  TSetupKey key(keyText_);
  body_.SetPosition(0);
  LzmaEncodeStream(body_, stream, level,
                   [&key](std::uint8_t* buf, std::size_t n) { ScrambleBuffer(key, buf, n); });
}

void TSetupPackageBuilder::Commit(const std::string& fileName, int level) {
  // Written under a temporary name and renamed over fileName by Close: a
  // failure leaves whatever was there before.
  TQELBufferedFileStream file(fileName, fmCreate);
  Commit(file, level);
  file.Close();
}
