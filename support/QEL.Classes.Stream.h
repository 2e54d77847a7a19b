// Byte streams: the abstract stream with its read/write/seek contract and an
// in-memory stream. The file streams of the family (TQELFileStream,
// TQELBufferedFileStream) are in QEL.Utils.Stream. Packages, INI texts and
// every other format the program reads or writes go through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "QEL.SysUtils.h"

// A read that could not deliver every requested byte (ReadBuffer), or a
// position outside what a stream holds.
class EReadError : public Exception {
public:
  EReadError() : Exception("Stream read error") {}
};

// A write the stream did not accept completely (WriteBuffer).
class EWriteError : public Exception {
public:
  EWriteError() : Exception("Stream write error") {}
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
  virtual ~TStream() = default;

  // Reads up to count bytes; returns how many were read (0 at the end).
  // Never throws for a short read.
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Writes up to count bytes; returns how many were accepted.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Moves the position; returns the new position. A position before 0 is an
  // EReadError; a position after the end is allowed (a later write fills it).
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual std::int64_t GetSize();
  virtual void SetSize(std::int64_t size) = 0;

  std::int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

  // Exactly count bytes or EReadError / EWriteError.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);

  // Copies count bytes from source's position (EReadError when the source has
  // fewer) through a buffer of bufferSize bytes; returns count.
  std::int64_t CopyFrom(TStream& source, std::int64_t count,
                        std::size_t bufferSize = 1048576);
};

// A growable block of memory. Reads past the end return what is there.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;
  TMemoryStream(TMemoryStream&& other) noexcept;
  TMemoryStream& operator=(TMemoryStream&& other) noexcept;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override { return size_; }
  std::int64_t Size() const { return size_; }
  void SetSize(std::int64_t size) override;

  // Reserves room for at least capacity bytes without changing the size.
  // Throws std::bad_alloc when the memory is not available.
  void SetCapacity(std::int64_t capacity);
  // Makes count bytes that were written in place behind the end (into
  // Memory() + Size(), within the capacity) part of the stream, without
  // touching them. Throws EWriteError when they would pass the capacity.
  void Extend(std::int64_t count);
  std::int64_t GetCapacity() const { return capacity_; }
  // The stream's bytes (size bytes; may be null when empty).
  std::uint8_t* Memory() { return data_; }
  const std::uint8_t* Memory() const { return data_; }
  void Clear();
  // Loads the whole of a file, opened for reading with others free to read
  // and write (EFOpenError when it cannot be opened).
  void LoadFromFile(const std::string& fileName);

private:
  void Grow(std::int64_t needed);

  std::uint8_t* data_ = nullptr;
  std::int64_t size_ = 0;
  std::int64_t capacity_ = 0;
  std::int64_t position_ = 0;
};
