// Helpers shared by the platform layer's own sources. Not part of the layer's
// interface: nothing outside platform/ includes this header.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::internal {

// Keeps errno across cleanup calls that may change it.
struct ErrnoKeeper {
  int saved = errno;
  ~ErrnoKeeper() { errno = saved; }
};

// The pieces of text between separators, empty ones included: n separators
// give n + 1 pieces ("a\n" gives "a" and ""). The views point into text.
std::vector<std::string_view> SplitText(std::string_view text, char separator);

// Writes all of size bytes, continuing after interruptions and short
// writes; false with errno on the first failure.
bool WriteAll(int fd, const void* data, std::size_t size);

// An exclusive lock on a lock file (created with mode 0600 when missing),
// held from construction until destruction; an empty path gives a lock that
// is not Ok and leaves errno alone. Serialises read-modify-write
// cycles between the program's processes.
class LockFile {
public:
  explicit LockFile(const std::string& path);
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  bool Ok() const { return fd_ >= 0; }

private:
  int fd_ = -1;
};

}  // namespace platform::internal
