/*
 * Tells whether a path, links followed, is a regular file that access() allows executing.
 */
#include "Platform.Exec.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace platform
