/*
 * Small POSIX helpers for the platform layer: splitting text into views, writing a whole buffer to
 * a descriptor, and holding an exclusive flock on a lock file from construction until destruction.
 */
#include "Platform.Internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform::internal {

std::vector<std::string_view> SplitText(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = text.find(separator, pos);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(pos));
      return pieces;
    }
    pieces.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= std::size_t(n);
  }
  return true;
}

LockFile::LockFile(const std::string& path) {
  if (path.empty()) return;  // the caller's failure stays in errno
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd_ < 0) return;
  // There is no LOCK_NB, so this waits until the lock is free; O_NONBLOCK affects only the open. A
  // signal that interrupts the wait retries it.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Restores flock's errno after close, so the caller sees why locking failed.
    ErrnoKeeper keep;
    ::close(fd_);
    fd_ = -1;
    return;
  }
}

LockFile::~LockFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform::internal
