// The packaging checks read a setup script and language files that a
// packager wrote: whatever they hold, the checks end with findings (never a
// crash or a hang), every finding reads as one line naming its file, and the
// same input gives the same findings.
//
// Input: the setup script, a NUL byte, "English.lng", a NUL byte, a second
// language file "Russian.lng" (all optional). An odd length checks an
// installer with windows, an even one an unattended one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "PackagingChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() < 2) {
    const size_t nul = input.find('\0', start);
    if (nul == std::string_view::npos) break;
    parts.emplace_back(input.substr(start, nul - start));
    start = nul + 1;
  }
  parts.emplace_back(input.substr(start));

  TPackCheckInput in;
  in.SetupFolder = "setup";
  in.ProductFolder = "product";
  const char* const names[] = {"Install.xml", "English.lng", "Russian.lng"};
  for (size_t i = 0; i < parts.size(); ++i) in.SetupNames.push_back(names[i]);
  in.SetupNames.push_back("header.png");
  in.SetupNames.push_back("addons.ini");
  in.ProductNames = {"hello.exe", "share/greeting.txt", "README.txt"};
  in.EmptyFolders = {"product/empty"};
  in.ReadSetupFile = [&](const std::string& name) -> std::string {
    for (size_t i = 0; i < parts.size(); ++i)
      if (name == names[i]) return parts[i];
    if (name == "addons.ini") return parts.back();
    throw std::runtime_error("unreadable");
  };
  in.Window = size % 2 == 1;

  const std::vector<TPackDiagnostic> first = CheckPackaging(in);
  const std::vector<TPackDiagnostic> again = CheckPackaging(in);
  if (first.size() != again.size()) std::abort();
  for (size_t i = 0; i < first.size(); ++i) {
    const std::string text = first[i].Text();
    if (text != again[i].Text()) std::abort();
    if (first[i].File.empty() || first[i].Message.empty() || first[i].Line < 0) std::abort();
  }
  return 0;
}
