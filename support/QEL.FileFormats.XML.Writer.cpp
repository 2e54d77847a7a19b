/*
 * Writes XML tokens straight to a stream as UTF-8 text, with a small state machine that rejects
 * tokens out of order. Each Write call first passes Check against the states it may follow, then
 * emits text and moves state_ on. A start tag stays open (sStartTag) until the next token decides
 * whether it ends with ">" or "/>". The open_ stack keeps each element's name for its end tag and
 * whether it gained children or text, which decides indentation.
 */
#include "QEL.FileFormats.XML.Writer.h"

#include <ostream>

#include "QEL.FileFormats.XML.Types.h"
#include "QEL.Text.h"

TQELXMLRawWriter::TQELXMLRawWriter(std::ostream& stream, const TQELXMLWriterSettings& settings)
    : out_(stream), settings_(settings) {}

void TQELXMLRawWriter::Put(std::string_view s) { out_.write(s.data(), static_cast<std::streamsize>(s.size())); }

void TQELXMLRawWriter::Check(Token token, std::initializer_list<State> allowed) {
  for (State s : allowed)
    if (s == state_) return;
  // The message gives both enum values as numbers; for example, an attribute after content reads
  // FState = 3, AToken = 2.
  throw EQELXMLException(Format("Invalid state (FState = %d, AToken = %d)", static_cast<int>(state_), static_cast<int>(token)));
}

void TQELXMLRawWriter::NewLine(size_t level) {
  Put(settings_.NewLineChars);
  for (size_t i = 0; i < level; ++i) Put(settings_.IndentChars);
}

void TQELXMLRawWriter::CheckName(std::string_view name) {
  if (name.empty()) throw EQELXMLException("The empty string is not a valid name.");
}

// Copies text one code point at a time and escapes markup characters; in attribute values, quote,
// tab and line breaks become character references so that they survive attribute-value
// normalisation.
void TQELXMLRawWriter::WriteEscaped(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    char32_t c = NextCodePoint(text, pos);
    if (settings_.CheckCharacters && !XmlIsChar(c))
      throw EQELXMLException(Format("The %s is an invalid character.", XmlCharCode(c)));
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      case '\t':
        out += attribute ? "&#x9;" : "\t";
        break;
      case '\n':
        if (attribute) out += "&#xA;";
        else if (settings_.NewLineHandling == 0) out += settings_.NewLineChars;
        else out += '\n';
        break;
      case '\r':
        if (attribute) out += "&#xD;";
        else if (settings_.NewLineHandling == 0) {
          out += settings_.NewLineChars;
          // With NewLineHandling 0 a CR LF pair emits NewLineChars once, so "a\r\nb" gives "a",
          // NewLineChars, "b" rather than two breaks.
          if (pos < text.size() && text[pos] == '\n') ++pos;
        } else out += "&#xD;";
        break;
      default: out.append(text.substr(start, pos - start));
    }
  }
  Put(out);
}

void TQELXMLRawWriter::WriteStartDocument(std::string_view encodingName) {
  Check(tStartDocument, {sStart});
  if (!settings_.OmitXmlDeclaration) {
    Put("<?xml version=\"1.0\" encoding=\"");
    Put(encodingName);
    Put("\"?>");
  }
  state_ = sProlog;
}

void TQELXMLRawWriter::CloseStartTag() {
  if (state_ == sStartTag) {
    Put(">");
    state_ = sContent;
  }
}

void TQELXMLRawWriter::WriteStartElement(std::string_view name) {
  Check(tStartElement, {sStart, sProlog, sStartTag, sContent});
  CheckName(name);
  CloseStartTag();
  // Inside an element that already holds text no line break is added, because it would change that
  // text.
  bool mixed = !open_.empty() && open_.back().hasText;
  if (!open_.empty()) open_.back().hasChildren = true;
  // The first element gets a leading break only after an XML declaration, so the output never
  // starts with an empty line.
  if (settings_.Indent && !mixed && (anyElement_ || !settings_.OmitXmlDeclaration)) NewLine(open_.size());
  Put("<");
  Put(name);
  open_.push_back({std::string(name)});
  anyElement_ = true;
  state_ = sStartTag;
}

void TQELXMLRawWriter::WriteAttribute(std::string_view name, std::string_view value) {
  Check(tAttribute, {sStartTag});
  CheckName(name);
  if (settings_.NewLineOnAttributes) NewLine(settings_.Indent ? open_.size() : 0);
  else Put(" ");
  Put(name);
  Put("=\"");
  WriteEscaped(value, true);
  Put("\"");
}

void TQELXMLRawWriter::WriteString(std::string_view text) {
  Check(tText, {sStartTag, sContent});
  CloseStartTag();
  // An empty string still closes the start tag, so the element is written as <a></a> rather than
  // <a/>.
  if (text.empty()) return;
  open_.back().hasText = true;
  WriteEscaped(text, false);
}

void TQELXMLRawWriter::WriteEndElement() {
  Check(tEndElement, {sStartTag, sContent});
  if (open_.empty()) throw EQELXMLException("There was no XML start tag open.");
  Open top = std::move(open_.back());
  open_.pop_back();
  // No content was written, so the open start tag is closed as an empty element.
  if (state_ == sStartTag) {
    Put("/>");
  } else {
    // The end tag goes on its own line only when the element held child elements and no text.
    if (settings_.Indent && top.hasChildren && !top.hasText) NewLine(open_.size());
    Put("</");
    Put(top.name);
    Put(">");
  }
  state_ = open_.empty() ? sProlog : sContent;
}

void TQELXMLRawWriter::WriteEndDocument() {
  Check(tEndDocument, {sStart, sProlog, sStartTag, sContent});
  while (!open_.empty()) WriteEndElement();
  state_ = sClosed;
}
