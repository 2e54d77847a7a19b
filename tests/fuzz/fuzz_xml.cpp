// XML documents from arbitrary bytes in all three forms. The text load never
// throws once reading has begun; binary forms either load or raise the
// library's exception; every loaded document survives both save forms.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "QEL.FileFormats.XML.h"

namespace {

void RoundTrip(const TQELXMLDocument& doc) {
  std::stringstream bin;
  try {
    doc.SaveToStream(bin, xsFormatBinary);
  } catch (const EQELXMLException&) {
    return;  // a name outside the ANSI code page is refused, not mangled
  }
  TQELXMLDocument back;
  back.LoadFromStream(bin);
  if (!(back == doc)) std::abort();
  std::stringstream text;
  try {
    doc.SaveToStream(text, xsFormatText | xsIndent);
  } catch (const EQELXMLException&) {
    return;  // e.g. an empty element name from a binary document
  }
  TQELXMLDocument fromText;
  fromText.LoadFromStream(text);  // must not throw
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const char* kMagic[] = {"", "SXML", "BXML", ""};
  std::string bytes = kMagic[data[0] & 3] + body;
  TQELXMLDocument doc;
  std::istringstream in(bytes);
  bool text = bytes.compare(0, 4, "SXML") != 0 && bytes.compare(0, 4, "BXML") != 0;
  try {
    doc.LoadFromStream(in);
  } catch (const ENotImplemented&) {
    return 0;
  } catch (const EQELXMLException&) {
    // Text: only encoding detection fails before the first node.
    if (text && bytes.compare(0, 4, "\x4C\x6F\xA7\x94") != 0) std::abort();
    return 0;
  } catch (const EQELXMLDocument&) {
    if (text) std::abort();
    return 0;
  }
  RoundTrip(doc);
  return 0;
}
