/*
 * Implements the stream base's whole-buffer helpers and the memory stream. ReadBuffer and
 * WriteBuffer loop over the virtual Read and Write until the count is met, and CopyFrom builds on
 * them, copying straight from a memory source's block when it can. TMemoryStream keeps one
 * realloc'd block with a size, a capacity and a position. Writes grow the capacity by half, to at
 * least 4096 bytes, and may start past the end, which zero-fills the gap. Seek only keeps the
 * position non-negative and free of overflow.
 */
#include "QEL.Classes.Stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "QEL.Utils.Stream.h"

// ---------------------------------------------------------------------------
// TStream

std::int64_t TStream::GetSize() {
  // Measures by seeking to the end and back, so the caller's position is restored.
  std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (count > 0) {
    std::int64_t n = Read(p, count);
    // A return of 0 or less means no more can come, and looping on it would never end. Bytes
    // already read stay in buffer when EReadError is thrown.
    if (n <= 0) throw EReadError();
    p += n;
    count -= n;
  }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  auto* p = static_cast<const std::uint8_t*>(buffer);
  while (count > 0) {
    std::int64_t n = Write(p, count);
    if (n <= 0) throw EWriteError();
    p += n;
    count -= n;
  }
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count, std::size_t bufferSize) {
  // A count of 0 returns at once, touching neither stream.
  if (count < 0) throw EReadError();
  if (count == 0) return 0;
  // A memory source needs no intermediate buffer.
  if (auto* mem = dynamic_cast<TMemoryStream*>(&source)) {
    std::int64_t pos = mem->GetPosition();
    // Both checks avoid an addition, and pos may lie past the end after a Seek. Example: size 100,
    // position 90 and count 20 fail before any byte is written.
    if (pos > mem->GetSize() || count > mem->GetSize() - pos) throw EReadError();
    WriteBuffer(mem->Memory() + pos, count);
    mem->SetPosition(pos + count);
    return count;
  }
  // Example: a count of 3 MB with the default 1 MB buffer takes three rounds through one buffer,
  // and a count of 10 gets a 10-byte buffer. A bufferSize of 0 is taken as 1.
  std::size_t chunk = static_cast<std::size_t>(
      std::min<std::int64_t>(count, static_cast<std::int64_t>(std::max<std::size_t>(bufferSize, 1))));
  std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[chunk]);
  std::int64_t left = count;
  while (left > 0) {
    std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk));
    source.ReadBuffer(buf.get(), n);
    WriteBuffer(buf.get(), n);
    left -= n;
  }
  return count;
}

// ---------------------------------------------------------------------------
// TMemoryStream

TMemoryStream::~TMemoryStream() { std::free(data_); }

TMemoryStream::TMemoryStream(TMemoryStream&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_), position_(other.position_) {
  other.data_ = nullptr;
  // The source is left an empty, usable stream, and its block now belongs to this one.
  other.size_ = other.capacity_ = other.position_ = 0;
}

TMemoryStream& TMemoryStream::operator=(TMemoryStream&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    position_ = other.position_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = other.position_ = 0;
  }
  return *this;
}

void TMemoryStream::Clear() {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = position_ = 0;
}

void TMemoryStream::SetCapacity(std::int64_t capacity) {
  if (capacity <= capacity_) return;
  // Capacities beyond half of size_t's range are refused before any allocation is tried.
  if (static_cast<std::uint64_t>(capacity) > std::numeric_limits<std::size_t>::max() / 2)
    throw std::bad_alloc();
  // realloc lets large blocks grow by remapping instead of copying, so the
  // peak stays close to the final size.
  void* p = std::realloc(data_, static_cast<std::size_t>(capacity));
  if (!p) throw std::bad_alloc();
  data_ = static_cast<std::uint8_t*>(p);
  capacity_ = capacity;
}

void TMemoryStream::Extend(std::int64_t count) {
  // Example: with capacity 100 and size 60, up to 40 bytes can be taken in.
  if (count < 0 || count > capacity_ - size_) throw EWriteError();
  size_ += count;
}

void TMemoryStream::Grow(std::int64_t needed) {
  if (needed <= capacity_) return;
  // Example: a capacity of 10000 that needs 10001 grows to 15000, and an empty stream starts at
  // 4096.
  std::int64_t cap = std::max<std::int64_t>(capacity_ + capacity_ / 2, 4096);
  SetCapacity(std::max(cap, needed));
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0) throw EWriteError();
  if (size > capacity_) SetCapacity(size);
  // The grown tail holds whatever the allocator left there, so it is zeroed and reads back as
  // zeros.
  if (size > size_) std::memset(data_ + size_, 0, static_cast<std::size_t>(size - size_));
  size_ = size;
  if (position_ > size_) position_ = size_;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || position_ >= size_) return 0;
  std::int64_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, data_ + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // If the end would overflow, nothing is accepted, and WriteBuffer turns that into EWriteError.
  if (count > std::numeric_limits<std::int64_t>::max() - position_) return 0;
  std::int64_t end = position_ + count;
  if (end > capacity_) Grow(end);
  // A write after a Seek past the end fills the gap. Example: size 10, position 20 and 5 bytes
  // zero bytes 10 to 19 and give size 25. Grow ran first, so the gap lies inside the block.
  if (position_ > size_) std::memset(data_ + size_, 0, static_cast<std::size_t>(position_ - size_));
  std::memcpy(data_ + position_, buffer, static_cast<std::size_t>(count));
  position_ = end;
  if (end > size_) size_ = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                      : origin == TSeekOrigin::soCurrent ? position_
                                                         : size_;
  // soEnd counts from size_, not from the capacity. A result below 0 or past the int64 maximum is
  // an EReadError, while a position past the end is accepted.
  if ((offset < 0 && base + offset < 0) ||
      (offset > 0 && offset > std::numeric_limits<std::int64_t>::max() - base))
    throw EReadError();
  position_ = base + offset;
  return position_;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  // The file is opened before Clear, so when opening fails the stream keeps its old contents.
  TQELFileStream file(fileName, fmOpenRead | fmShareDenyNone);
  Clear();
  std::int64_t size = file.GetSize();
  SetSize(size);
  // SetSize has already zero-filled the block, so a read that fails leaves a zero-filled stream of
  // the file's size.
  if (size > 0) file.ReadBuffer(data_, size);
  position_ = 0;
}
