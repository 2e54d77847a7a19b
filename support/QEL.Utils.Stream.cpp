/*
 * Implements two file streams. TQELFileStream turns the mode word into platform access and
 * sharing, opens through platform::File and raises an exception naming the file for each failing
 * call. TQELBufferedFileStream owns one and keeps a single buffer that holds either read-ahead
 * bytes or bytes waiting to be written, as writing_ tells. Pending writes are flushed before
 * reads, and unread read-ahead is given back before writes. A created file replaces its target
 * only on Commit, which the buffered Close reaches.
 */
#include "QEL.Utils.Stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "QEL.SysUtils.h"
#include "QEL.Utils.FileSystem.h"

namespace {

// Maps the sharing nibble (mode & 0xF0) to a platform share; fmShareCompat, fmShareExclusive and
// any unlisted value all give None.
platform::Share ShareOf(std::uint16_t mode) {
  switch (mode & 0xF0) {
    case fmShareDenyWrite: return platform::Share::Read;
    case fmShareDenyRead: return platform::Share::Write;
    case fmShareDenyNone: return platform::Share::ReadWrite;
    default: return platform::Share::None;  // compatible, exclusive
  }
}

}  // namespace

TQELFileStream::TQELFileStream(const std::string& fileName, std::uint16_t mode, unsigned createMode)
    : fileName_(fileName) {
  bool ok;
  // Only the full high byte selects create, opened read-write and unshared whatever the low bits
  // say; created_ is set only after a successful open, so a failed create never commits.
  if ((mode & 0xFF00) == fmCreate) {
    ok = file_.Open(qeSystemPath(fileName), platform::Access::ReadWrite, platform::Share::None, true, createMode);
    created_ = ok;
  } else {
    // Low two bits: 1 write, 2 read-write, 0 and 3 read.
    platform::Access access = (mode & 3) == fmOpenWrite       ? platform::Access::Write
                              : (mode & 3) == fmOpenReadWrite ? platform::Access::ReadWrite
                                                              : platform::Access::Read;
    ok = file_.Open(qeSystemPath(fileName), access, ShareOf(mode), false);
  }
  if (!ok) throw EFOpenError(fileName, platform::ErrorMessage(errno));
}

void TQELFileStream::Commit() {
  // created_ is cleared only after a successful commit, so a repeated Commit does nothing, while a
  // failed one leaves it set.
  if (created_ && !file_.Commit()) throw EOSError(errno, fileName_);
  created_ = false;
}

void TQELFileStream::Close() {
  try {
    Commit();
  } catch (...) {
    file_.Close();
    throw;
  }
  file_.Close();
}

std::int64_t TQELFileStream::Read(void* buffer, std::int64_t count) {
  std::int64_t n = file_.Read(buffer, count);
  if (n < 0) throw EOSError(errno, fileName_);
  return n;
}

std::int64_t TQELFileStream::Write(const void* buffer, std::int64_t count) {
  std::int64_t n = file_.Write(buffer, count);
  if (n < 0) throw EOSError(errno, fileName_);
  // A write of zero bytes for a nonzero request is reported as a full disk (ENOSPC).
  if (n == 0 && count > 0) throw EOSError(ENOSPC, fileName_);
  return n;
}

std::int64_t TQELFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  std::int64_t p = file_.Seek(offset, whence);
  if (p < 0) throw EOSError(errno, fileName_);
  return p;
}

std::int64_t TQELFileStream::GetSize() {
  std::int64_t s = file_.Size();
  if (s < 0) throw EOSError(errno, fileName_);
  return s;
}

void TQELFileStream::SetSize(std::int64_t size) {
  if (!file_.Truncate(size)) throw EOSError(errno, fileName_);
}

// ---------------------------------------------------------------------------

TQELBufferedFileStream::TQELBufferedFileStream(const std::string& fileName, std::uint16_t mode, size_t bufferSize)
    : file_(std::make_unique<TQELFileStream>(fileName, mode)), buffer_(std::max<size_t>(bufferSize, 1)) {}

// Not closed: a created file is discarded with the handle.
TQELBufferedFileStream::~TQELBufferedFileStream() = default;

void TQELBufferedFileStream::Flush() {
  if (!writing_ || used_ == 0) {
    writing_ = false;
    return;
  }
  // used_ and writing_ are reset before the write, so if WriteBuffer raises, the buffered bytes
  // are dropped and a later Flush or Close does not write them again.
  size_t n = used_;
  used_ = 0;
  writing_ = false;
  file_->WriteBuffer(buffer_.data(), std::int64_t(n));
}

void TQELBufferedFileStream::Close() {
  if (closed_) return;
  // Set before flushing, so a second Close after a first one that raised does nothing.
  closed_ = true;
  try {
    Flush();
  } catch (...) {
    // The handle goes either way; a created file goes with it.
    file_->Discard();
    throw;
  }
  file_->Close();
}

// Gives back read-ahead bytes so the file position matches the stream's.
void TQELBufferedFileStream::DropReadAhead() {
  // Example: 256 bytes read ahead and 100 consumed seeks back 156, so the handle stands at the
  // caller's next byte.
  if (!writing_ && pos_ < used_) file_->Seek(-std::int64_t(used_ - pos_), qsoCurrent);
  if (!writing_) used_ = pos_ = 0;
}

std::int64_t TQELBufferedFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // Pending writes go out first, so a read sees them and starts after them.
  Flush();
  char* out = static_cast<char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    if (pos_ == used_) {
      // Only with an empty buffer: with 256 KiB buffered, a 1 MiB request reads straight into the
      // caller's memory, while a 100-byte one refills the buffer.
      if (count - done >= std::int64_t(buffer_.size())) {  // large reads bypass the buffer
        std::int64_t n = file_->Read(out + done, count - done);
        if (n == 0) break;
        done += n;
        continue;
      }
      used_ = size_t(file_->Read(buffer_.data(), std::int64_t(buffer_.size())));
      pos_ = 0;
      if (used_ == 0) break;
    }
    size_t n = std::min<size_t>(used_ - pos_, size_t(count - done));
    std::memcpy(out + done, buffer_.data() + pos_, n);
    pos_ += n;
    done += std::int64_t(n);
  }
  return done;
}

std::int64_t TQELBufferedFileStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // Read-ahead is given back first, so the new bytes land at the stream's logical position.
  DropReadAhead();
  writing_ = true;
  const char* in = static_cast<const char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    // Flush clears writing_, so it is set again for the bytes about to be buffered.
    if (used_ == buffer_.size()) Flush(), writing_ = true;
    size_t n = std::min<size_t>(buffer_.size() - used_, size_t(count - done));
    std::memcpy(buffer_.data() + used_, in + done, n);
    used_ += n;
    done += std::int64_t(n);
  }
  return done;
}

std::int64_t TQELBufferedFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (origin == qsoCurrent && offset == 0) {
    std::int64_t p = file_->Seek(0, qsoCurrent);
    // Position without moving: writing, file at 500 with 30 bytes buffered gives 530; reading,
    // file at 1000 with 256 read ahead and 100 consumed gives 844.
    return writing_ ? p + std::int64_t(used_) : p - std::int64_t(used_ - pos_);
  }
  Flush();
  DropReadAhead();
  return file_->Seek(offset, origin);
}

std::int64_t TQELBufferedFileStream::GetSize() {
  Flush();
  return file_->GetSize();
}

void TQELBufferedFileStream::SetSize(std::int64_t size) {
  Flush();
  DropReadAhead();
  file_->SetSize(size);
}

// ---------------------------------------------------------------------------

TQELBufferedFileStreamPtr qeStreamCreateReader(const std::string& fileName) {
  return std::make_unique<TQELBufferedFileStream>(fileName, fmOpenRead | fmShareDenyNone, 262144);
}

TQELBufferedFileStreamPtr qeStreamCreateWriter(const std::string& fileName) {
  return std::make_unique<TQELBufferedFileStream>(fileName, fmCreate | fmShareDenyNone, 262144);
}

bool qeStreamTryCreateWriter(const std::string& fileName, TQELBufferedFileStreamPtr& stream) {
  try {
    stream = qeStreamCreateWriter(fileName);
    return true;
  } catch (...) {
    // Clears whatever stream the out parameter held before, so false always comes with an empty
    // pointer.
    stream.reset();
    return false;
  }
}
