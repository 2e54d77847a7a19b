// Path text arrives from setup scripts, command lines and the file system:
// the helpers never crash on it, and cleaning a path is stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QEL.Utils.Common.h"
#include "QEL.Utils.FileSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto style : {TQELPathStyle::psPosix, TQELPathStyle::psWindows}) {
    std::string clean = qeValidatePath(text, style);
    // The native style is stable and leaves no parent reference; the Windows
    // flavour keeps its drive rules (a bare "\\?" is a drive the first time,
    // a prefix the second), so only its robustness is checked.
    if (style == TQELPathStyle::psPosix) {
      if (qeValidatePath(clean, style) != clean) std::abort();
      if (clean.find("..") != std::string::npos && (clean.find("/../") != std::string::npos || clean == ".." ||
                                                     clean.rfind("../", 0) == 0))
        std::abort();
    }
    qeExtractFileExt(text, true, style);
    qeChangeFileExt(text, ".dat", true, style);
    qeExtractFileNameWithoutExt(text, style);
    qeExtractFileDrive(text, style);
    qeExtractLastPathParts(text, 2, style);
    qeLongPath(text, style);
  }
  std::string name = qeValidateFileName(text, U'_');
  if (qeValidateFileName(name, U'_') != name) std::abort();
  qeIsExtInMaskList(text, ".lng");
  qeCompareLogical(text, "dir10");
  qeSplitCommandLine(text);
  return 0;
}
