// Whether a file is a program this user may start.
#pragma once

#include <string>

namespace platform {

// True for a regular file (links followed) with an execute permission that
// applies to the effective user.
bool IsExecutableFile(const std::string& path);

}  // namespace platform
