/*
 * Builds the XML exception messages and sorts code points into the XML 1.0 character classes, so
 * the reader and the writer test names, whitespace and legal characters the same way.
 */
#include "QEL.FileFormats.XML.Types.h"

#include "QEL.Text.h"

// An empty text falls back to the generic message; line and position then stay 0.
EQELXMLException::EQELXMLException(const std::string& text)
    : Exception(text.empty() ? std::string("An XML error has occurred.") : text) {}

EQELXMLException::EQELXMLException(const std::string& text, int line, int position)
    : Exception(Format("%s Line %d, position %d.", text.empty() ? std::string("An XML error has occurred.") : text,
                       line, position)),
      line_(line),
      position_(position) {}

bool XmlIsNameStartChar(char32_t c) {
  return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool XmlIsNameChar(char32_t c) {
  return XmlIsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Only these four characters count as XML whitespace; other Unicode spaces such as U+00A0 do not.
bool XmlIsWhitespace(char32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool XmlIsChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

std::string XmlCharForMessage(char32_t c) {
  // NUL is shown as "." rather than put into the message text.
  if (c == 0) return ".";
  std::string s;
  AppendUtf8(s, c);
  return s;
}

// Prints at least two upper-case hex digits: 0x9 gives "0x09" and 0x1F600 gives "0x1F600".
std::string XmlCharCode(char32_t c) { return Format("0x%.2X", static_cast<std::int64_t>(c)); }
