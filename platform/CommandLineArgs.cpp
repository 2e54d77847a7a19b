/*
 * Reads the kernel's NUL-separated command line and splits it at each NUL into arguments.
 */
#include "CommandLineArgs.h"

#include <fstream>
#include <iterator>

namespace platform {

std::vector<std::string> ProcessArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    // A trailing NUL ends the loop without adding an empty last argument.
    start = end + 1;
  }
  return args;
}

}  // namespace platform
