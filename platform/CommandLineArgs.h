// The running process's argument vector.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The arguments the process was started with, argv[0] included, as the kernel
// recorded them (/proc/self/cmdline). Empty when that cannot be read.
std::vector<std::string> ProcessArguments();

}  // namespace platform
