// File streams of the TStream family: a handle stream over a platform file
// and a buffered stream that owns one. Every file the program reads or writes
// as a stream is opened through these.
//
// Open modes follow the usual mode word: fmCreate (high byte all ones)
// makes a new file for reading and writing, exclusively, that replaces the
// file of that name only when it is complete: it is written under a
// temporary name beside the target and renamed over it by Commit (the
// buffered stream's Close). A stream destroyed, or closed after a failure,
// without that leaves the old file as it was and no new one. Any other mode
// opens an existing file with the access of the low two bits and the sharing
// of the next four. Sharing is enforced between the program's own processes
// (platform::Share). A read-only file (no owner write bit) cannot be created
// anew or opened for writing. A failed open raises EFOpenError
// ("Cannot open file "%s". %s"); a failed write or read raises EOSError
// naming the file. A short ReadBuffer raises EReadError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform.h"
#include "QEL.Classes.Stream.h"

constexpr std::uint16_t fmCreate = 0xFF00;
constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmOpenWrite = 0x0001;
constexpr std::uint16_t fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmShareCompat = 0x0000;
constexpr std::uint16_t fmShareExclusive = 0x0010;
constexpr std::uint16_t fmShareDenyWrite = 0x0020;
constexpr std::uint16_t fmShareDenyRead = 0x0030;
constexpr std::uint16_t fmShareDenyNone = 0x0040;

// The seek origins of the stream family (TSeekOrigin), under their short names.
using TQELSeekOrigin = TSeekOrigin;
constexpr TSeekOrigin qsoBeginning = TSeekOrigin::soBeginning;
constexpr TSeekOrigin qsoCurrent = TSeekOrigin::soCurrent;
constexpr TSeekOrigin qsoEnd = TSeekOrigin::soEnd;

// Unbuffered: every Read and Write is one call to the system.
class TQELFileStream : public TStream {
public:
  // createMode: for fmCreate, the final mode of a file whose bytes are no
  // secret, made with it from the start (platform::File::Open).
  TQELFileStream(const std::string& fileName, std::uint16_t mode, unsigned createMode = 0);
  TQELFileStream(const TQELFileStream&) = delete;
  TQELFileStream& operator=(const TQELFileStream&) = delete;

  // Up to count bytes; the count read (0 at the end). Raises EOSError on a
  // failing read.
  std::int64_t Read(void* buffer, std::int64_t count) override;
  // The count written; raises EOSError when nothing could be written.
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // Raises EOSError for a position the system refuses (before the start).
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override;
  void SetSize(std::int64_t size) override;
  // A created file: renames it over its target (raises EOSError). Others:
  // nothing to do.
  void Commit();
  // Commits a created file, then releases the handle (and the sharing lock)
  // before destruction; the handle goes even when the commit raises, and
  // the new file with it.
  void Close();
  // Releases the handle without committing: a created file is removed.
  void Discard() { file_.Close(); }
  const std::string& FileName() const { return fileName_; }
  platform::File& Handle() { return file_; }

private:
  std::string fileName_;
  platform::File file_;
  bool created_ = false;
};

// Buffers reads and writes of an owned file stream. Buffered writes reach the
// file on Flush, on a seek or read, and on Close; Close reports a failing
// last write (EOSError) and releases the handle either way. Close is what
// completes a created file (Commit); the destructor of a stream that was not
// closed discards a created file, so a write cut short by an exception
// never replaces anything.
class TQELBufferedFileStream : public TStream {
public:
  TQELBufferedFileStream(const std::string& fileName, std::uint16_t mode, size_t bufferSize = 262144);
  ~TQELBufferedFileStream() override;
  TQELBufferedFileStream(const TQELBufferedFileStream&) = delete;
  TQELBufferedFileStream& operator=(const TQELBufferedFileStream&) = delete;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override;
  void SetSize(std::int64_t size) override;
  void Flush();
  void Close();
  const std::string& FileName() const { return file_->FileName(); }
  size_t BufferSize() const { return buffer_.size(); }
  // The underlying handle (for what the stream itself does not offer, such
  // as permission bits). Flush first when writes must reach the file.
  platform::File& Handle() { return file_->Handle(); }

private:
  void DropReadAhead();
  std::unique_ptr<TQELFileStream> file_;
  std::vector<char> buffer_;
  size_t used_ = 0;        // bytes in the buffer
  size_t pos_ = 0;         // read position inside the buffer
  bool writing_ = false;   // the buffer holds bytes to write
  bool closed_ = false;
};

using TQELBufferedFileStreamPtr = std::unique_ptr<TQELBufferedFileStream>;

// fmOpenRead | fmShareDenyNone, 256 KiB buffer.
TQELBufferedFileStreamPtr qeStreamCreateReader(const std::string& fileName);
// fmCreate | fmShareDenyNone (created exclusively), 256 KiB buffer.
TQELBufferedFileStreamPtr qeStreamCreateWriter(const std::string& fileName);
// As the writer; any exception gives false and no stream.
bool qeStreamTryCreateWriter(const std::string& fileName, TQELBufferedFileStreamPtr& stream);
