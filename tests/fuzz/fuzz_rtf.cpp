// The RTF reader on arbitrary bytes: it never fails, stays within its limits,
// and yields well-formed UTF-8 without empty runs.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QEL.FileFormats.RTF.h"
#include "QEL.Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TQELRtfLimits limits;
  limits.MaxDepth = 32;
  limits.MaxText = 4096;
  limits.MaxParagraphs = 64;
  // Also as RTF when the bytes lack the signature.
  for (const std::string& input : {bytes, "{\\rtf1" + bytes}) {
    const TQELRtfDocument doc = qeReadRtf(input, limits);
    if (doc.Paragraphs.size() > limits.MaxParagraphs) std::abort();
    std::size_t total = 0;
    for (const TQELRtfParagraph& p : doc.Paragraphs)
      for (const TQELRtfRun& r : p.Runs) {
        if (r.Text.empty() && doc.IsRtf) std::abort();
        if (!IsValidUtf8(r.Text)) std::abort();
        total += r.Text.size();
      }
    if (total > limits.MaxText) std::abort();
  }
  return 0;
}
