// The formatted label's markup on arbitrary text: tokens cover the text
// exactly, and parsing never fails.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QEL.Text.Markup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TQELMarkupSettings settings;
  for (int variant = 0; variant < 2; ++variant) {
    settings.Tags = settings.EscapedLineBreaks = variant == 0;
    std::string joined;
    for (const TQELMarkupToken& t : qeTokenizeMarkup(text, settings)) {
      if (t.Text.empty()) std::abort();
      joined += t.Text;
    }
    if (joined != text) std::abort();
    for (const TQELMarkupRun& r : qeParseMarkup(text, settings))
      if (r.LineBreak != r.Text.empty()) std::abort();
  }
  qeFindTextLinks(text);
  return 0;
}
