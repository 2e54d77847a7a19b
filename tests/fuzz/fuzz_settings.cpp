// The settings store's values files, the desktop entries it reads back and a
// user's "user-dirs.dirs" are files anyone with access can edit: parsing them
// never crashes, what is parsed and written again reads back the same, and
// no desktop is found outside the home.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto entries = platform::RegParseValues(text);
  std::string formatted = platform::RegFormatValues(entries);
  auto again = platform::RegParseValues(formatted);
  if (platform::RegFormatValues(again) != formatted) std::abort();
  for (const auto& e : entries) {
    std::string value;
    if (!e.type.empty() && platform::RegUnescape(e.payload, value)) {
      std::string back;
      if (!platform::RegUnescape(platform::RegEscape(value), back) || back != value) std::abort();
    }
  }

  std::string target;
  platform::ParseLinkText(text, target);

  // A user's "user-dirs.dirs" never names a desktop outside the home.
  const std::string home = "/home/u/";
  const std::string desktop = platform::DesktopFromUserDirs(text, home);
  if (!desktop.empty() && (desktop.compare(0, home.size(), home) != 0 || desktop.find("/../") != std::string::npos))
    std::abort();
  return 0;
}
