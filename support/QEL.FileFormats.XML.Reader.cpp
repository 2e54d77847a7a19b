/*
 * A pull parser for XML text. The constructor reads the whole stream, picks an encoding from
 * settings, a byte-order mark or the first bytes, and decodes into the UTF-16 buffer text_; when a
 * byte-oriented input opens with an XML declaration, the bytes after it are held back until
 * ParseDeclaration names their encoding. Each Read call moves pos_ over text_ and, from the next
 * few characters, calls one Parse method, which sets the current node's type, name, value and
 * attributes. Names are interned in a name table, so equal names share one address and are
 * compared by pointer. open_, contexts_ and namespaces_ grow together at each start tag and shrink
 * at the start of the next Read through popPending_; every error throws EQELXMLException with a
 * line and position derived from a text offset.
 */
#include "QEL.FileFormats.XML.Reader.h"

#include <algorithm>
#include <istream>
#include <iterator>

#include "QEL.Text.h"

namespace {

// Checked in ParseStartTag before the push, so at most 4096 elements can be open at once.
constexpr size_t kMaxDepth = 4096;  // deeper documents are refused, not recursed into

// Names and values are kept as UTF-16; every accessor and error message converts them to UTF-8
// through this.
std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }

// Bound to the prefixes "xml" and "xmlns" in the constructor; ParseStartTag refuses declarations
// that rebind them or bind other prefixes to them.
const std::u16string kXmlNamespace = u"http://www.w3.org/XML/1998/namespace";
const std::u16string kXmlnsNamespace = u"http://www.w3.org/2000/xmlns/";

}  // namespace

// ---------------------------------------------------------------------------
// TQELXMLNameTable

std::uint8_t TQELXMLNameTable::Hash(std::u16string_view name) {
  // Rotates h left by two bits and XORs in the low byte of each code unit; the low byte of the
  // result picks one of 256 buckets. For "ab": 0x61 after 'a', rotated to 0x184, XOR 0x62 gives
  // 0x1E6, so the bucket is 0xE6.
  std::uint32_t h = 0;
  for (char16_t c : name) h = ((h << 2) | (h >> 30)) ^ static_cast<std::uint8_t>(c & 0xFF);
  return static_cast<std::uint8_t>(h & 0xFF);
}

// Returns the stored string equal to name, storing it on first use. Each string sits behind its
// own unique_ptr, so references handed out stay valid while the bucket vector grows; callers rely
// on one address per distinct name.
const std::u16string& TQELXMLNameTable::Add(std::u16string_view name) {
  auto& bucket = buckets_[Hash(name)];
  for (const auto& s : bucket)
    if (*s == name) return *s;
  bucket.push_back(std::make_unique<std::u16string>(name));
  return *bucket.back();
}

// ---------------------------------------------------------------------------
// Construction: input decoding

TQELXMLTextReader::TQELXMLTextReader(std::istream* stream, const TQELXMLReaderSettings& settings)
    : settings_(settings) {
  // A null stream throws before any state is set up.
  if (!stream) throw EQELXMLArgumentNullException("input");
  // A table passed in the settings is used but not owned; otherwise the reader owns one that lives
  // as long as it does.
  if (settings_.NameTable) {
    names_ = settings_.NameTable;
  } else {
    ownNames_ = std::make_unique<TQELXMLNameTable>();
    names_ = ownNames_.get();
  }
  // The base scope: the empty prefix and the two reserved prefixes. The bottom context records a
  // count of 3, so a namespace list cut back to a context's count never drops these.
  namespaces_.emplace_back(u"", u"");
  namespaces_.emplace_back(u"xmlns", kXmlnsNamespace);
  namespaces_.emplace_back(u"xml", kXmlNamespace);
  contexts_.push_back({TQELXMLSpace::None, u"", namespaces_.size()});

  // The whole input is held in memory before any parsing.
  std::string bytes((std::istreambuf_iterator<char>(*stream)), std::istreambuf_iterator<char>());
  auto byteAt = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };

  // Sniffing happens only when the settings give no encoding. b1 holds the first two bytes
  // big-endian, b2 the next two, or 0 when there are fewer than four bytes.
  std::optional<TEncoding> enc = settings_.Encoding;
  if (!enc && bytes.size() >= 2) {
    unsigned b1 = byteAt(0) << 8 | byteAt(1);
    unsigned b2 = bytes.size() >= 4 ? (byteAt(2) << 8 | byteAt(3)) : 0;
    // Two zero bytes followed by '<' or a byte-order mark in either order throw ENotImplemented.
    if (b1 == 0x0000) {
      if (b2 == 0x003C || b2 == 0x3C00 || b2 == 0xFEFF || b2 == 0xFFFE) throw ENotImplemented();
    } else if (b1 == 0x003C) {
      // b2 of 0 means the next two bytes are zero or absent; such input throws here, including a
      // two- or three-byte input that starts this way.
      if (b2 == 0) throw ENotImplemented();
      enc = TEncoding::BigEndianUnicode();
    } else if (b1 == 0x3C00 || b1 == 0xFFFE) {
      if (b2 == 0) throw ENotImplemented();
      enc = TEncoding::Unicode();
    } else if (b1 == 0xFEFF) {
      // A big-endian mark: accepted as big-endian UTF-16.
      if (b2 == 0) throw ENotImplemented();
      enc = TEncoding::BigEndianUnicode();
    } else if (b1 == 0x4C6F && b2 == 0xA794) {
      // This four-byte signature is refused with an error that names EBCDIC.
      throw EQELXMLException("UnknownEncoding: ebcdic");
    } else if (b1 == 0xEFBB && bytes.size() >= 3 && byteAt(2) == 0xBF) {
      enc = TEncoding::UTF8();
    }
  }

  // The chosen encoding's preamble is removed only when the bytes really start with it. A UTF-8
  // encoding without a preamble still removes a leading EF BB BF, so that mark never reaches the
  // text.
  std::string_view rest(bytes);
  if (enc) {
    std::string mark = enc->Preamble();
    if (enc->GetKind() == TEncoding::Kind::Utf8NoMark) mark = "\xEF\xBB\xBF";
    if (!mark.empty() && rest.substr(0, mark.size()) == mark) rest.remove_prefix(mark.size());
  }
  // The byte-by-byte path below is for byte-oriented input; UTF-16 text is decoded at once.
  bool utf16 = enc && (enc->GetKind() == TEncoding::Kind::Utf16LE || enc->GetKind() == TEncoding::Kind::Utf16BE);
  // Only "<?xml" followed by whitespace counts as a declaration; "<?xml-stylesheet" and the like
  // fall through to normal decoding.
  if (!utf16 && rest.size() > 5 && rest.substr(0, 5) == "<?xml" && XmlIsWhitespace(static_cast<unsigned char>(rest[5]))) {
    // Without "?>" everything is decoded at once, and ParseDeclaration reports the broken
    // declaration.
    size_t end = rest.find("?>");
    if (end != std::string_view::npos) {
      // The declaration is read byte by byte; the rest waits for its encoding.
      for (char c : rest.substr(0, end + 2)) text_.push_back(static_cast<unsigned char>(c));
      pendingBytes_.assign(rest.substr(end + 2));
      pending_ = true;
      // Provisional means nothing but the default chose the encoding, so whatever the declaration
      // names takes over.
      provisional_ = !enc;
      encoding_ = enc;
      return;
    }
  }
  // With no mark, setting or declaration, UTF-8 is assumed.
  encoding_ = enc ? *enc : TEncoding::UTF8NoMark();
  AppendDecoded(rest, *encoding_);
}

TQELXMLTextReader::~TQELXMLTextReader() = default;

// DecodePrefix decodes as much as it can. When it stops early, the end of the decoded text is
// recorded in decodeErrorAt_, so parsing runs up to that point and any error there or beyond is
// reported as an encoding error.
void TQELXMLTextReader::AppendDecoded(std::string_view bytes, const TEncoding& enc) {
  std::string utf8;
  bool complete = enc.DecodePrefix(bytes, utf8);
  text_ += Utf8ToUtf16(utf8);
  if (!complete) decodeErrorAt_ = text_.size();
}

void TQELXMLTextReader::SwitchEncoding(const TEncoding& declared) {
  // Acts once: after the held bytes are decoded, pending_ is false and further calls return at
  // once.
  if (!pending_) return;
  TEncoding use = encoding_ ? *encoding_ : TEncoding::UTF8NoMark();
  bool declaredUtf16 = declared.GetKind() == TEncoding::Kind::Utf16LE || declared.GetKind() == TEncoding::Kind::Utf16BE;
  // A byte-oriented input never switches to UTF-16 without a mark.
  if (!declaredUtf16) use = declared;
  // A UTF-16 declaration keeps the encoding already chosen, or UTF-8 when there was none.
  encoding_ = use;
  pending_ = false;
  provisional_ = false;
  // The decoded bytes are appended after the declaration's characters, so offsets already handed
  // out stay valid.
  AppendDecoded(pendingBytes_, use);
  pendingBytes_.clear();
  pendingBytes_.shrink_to_fit();
}

// ---------------------------------------------------------------------------
// Errors and positions

void TQELXMLTextReader::LineAndPosition(size_t offset, int& line, int& position) const {
  line = 1;
  size_t lineStart = 0;
  size_t end = std::min(offset, text_.size());
  for (size_t i = 0; i < end; ++i) {
    if (text_[i] == u'\r') {
      if (i + 1 < end && text_[i + 1] == u'\n') ++i;
      ++line;
      lineStart = i + 1;
    } else if (text_[i] == u'\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  position = static_cast<int>(offset - lineStart) + 1;
  line += settings_.LineNumberOffset;
  position += settings_.LinePositionOffset;
}

int TQELXMLTextReader::LineNumber() const {
  // nodeStart_ is SIZE_MAX until Read reaches the first node, so LineNumber is 0 before then.
  if (nodeStart_ == SIZE_MAX) return 0;
  const size_t end = std::min(nodeStart_, text_.size());
  // Lines are counted incrementally from where the last call stopped; a node start before that
  // point restarts the count from the beginning.
  if (end < linesCountedTo_) linesCountedTo_ = 0, linesBefore_ = 0;
  // CR LF, LF and a CR alone each end a line.
  for (size_t i = linesCountedTo_; i < end; ++i)
    if (text_[i] == u'\n' || (text_[i] == u'\r' && (i + 1 >= text_.size() || text_[i + 1] != u'\n'))) ++linesBefore_;
  linesCountedTo_ = end;
  return linesBefore_ + 1 + settings_.LineNumberOffset;
}

// Always throws. An offset at or past decodeErrorAt_ is moved back to it, and the message is
// replaced by the encoding error.
void TQELXMLTextReader::Fail(const std::string& text, size_t offset) const {
  // Running into undecodable input is reported as such, wherever it happens.
  if (offset >= decodeErrorAt_) offset = decodeErrorAt_;
  std::string message = offset >= decodeErrorAt_ && decodeErrorAt_ != SIZE_MAX ? "Invalid character in the given encoding."
                                                                                : text;
  int line, position;
  LineAndPosition(offset, line, position);
  throw EQELXMLException(message, line, position);
}

// A high surrogate followed by a low one is joined: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
// = 0x1F600 with length 2. A lone surrogate comes back as itself with length 1; past the end it
// returns 0 with length 0.
char32_t TQELXMLTextReader::CodePointAt(size_t offset, size_t* length) const {
  if (offset >= text_.size()) {
    if (length) *length = 0;
    return 0;
  }
  char16_t c = text_[offset];
  if (c >= 0xD800 && c <= 0xDBFF && offset + 1 < text_.size() && text_[offset + 1] >= 0xDC00 &&
      text_[offset + 1] <= 0xDFFF) {
    if (length) *length = 2;
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text_[offset + 1] - 0xDC00);
  }
  if (length) *length = 1;
  return c;
}

void TQELXMLTextReader::FailChar(const char* fmt, size_t offset) const {
  char32_t c = CodePointAt(offset);
  Fail(Format(fmt, XmlCharForMessage(c), XmlCharCode(c)), offset);
}

bool TQELXMLTextReader::StartsWith(std::u16string_view s) const {
  // Needs pos_ not past the end, since the size difference is unsigned.
  return text_.size() - pos_ >= s.size() && std::u16string_view(text_).substr(pos_, s.size()) == s;
}

void TQELXMLTextReader::SkipWhitespace() {
  while (!AtEnd() && XmlIsWhitespace(Peek())) ++pos_;
}

void TQELXMLTextReader::CheckLimits() {
  // pos_ counts UTF-16 units of decoded text. Read checks it once per loop turn, so a single long
  // node can run past the limit before it is caught. A value of 0 or less turns the check off.
  if (settings_.MaxCharactersInDocument > 0 && static_cast<std::int64_t>(pos_) > settings_.MaxCharactersInDocument)
    Fail("The input document has exceeded a limit set by MaxCharactersInDocument.", pos_);
}

// ---------------------------------------------------------------------------
// Lexical pieces

const std::u16string& TQELXMLTextReader::ParseName(const char* eofWhat) {
  // The first code point must be a name-start character and the rest name characters, whole
  // surrogate pairs included. The returned reference is interned, so the same name always gives
  // the same address.
  size_t start = pos_;
  if (AtEnd()) Fail(Format("Unexpected end of file while parsing %s has occurred.", eofWhat), pos_);
  size_t len;
  char32_t c = CodePointAt(pos_, &len);
  if (!XmlIsNameStartChar(c)) FailChar("Name cannot begin with the '%s' character, hexadecimal value %s.", pos_);
  pos_ += len;
  while (!AtEnd()) {
    c = CodePointAt(pos_, &len);
    if (!XmlIsNameChar(c)) break;
    pos_ += len;
  }
  return names_->Add(std::u16string_view(text_).substr(start, pos_ - start));
}

// Called with pos_ at '&'. "&#x41;" reads the hex digits 4 and 1 to 0x41 and appends 'A'. At least
// one digit and a closing ';' are required.
void TQELXMLTextReader::ParseReference(std::u16string& out, bool attribute) {
  size_t start = pos_;  // at '&'
  auto literalAmpersand = [&] {
    out.push_back(u'&');
    pos_ = start + 1;
  };
  if (Peek(1) == u'#') {
    bool hex = Peek(2) == u'x';
    pos_ = start + (hex ? 3 : 2);
    char32_t value = 0;
    size_t digits = 0;
    bool overflow = false;
    while (!AtEnd()) {
      char16_t c = Peek();
      int d = -1;
      if (c >= u'0' && c <= u'9') d = c - u'0';
      else if (hex && c >= u'a' && c <= u'f') d = c - u'a' + 10;
      else if (hex && c >= u'A' && c <= u'F') d = c - u'A' + 10;
      if (d < 0) break;
      value = value * (hex ? 16 : 10) + static_cast<char32_t>(d);
      // Holds the value at 0x110000 once it passes the Unicode range, so a long run of digits
      // cannot wrap around to a valid character.
      if (value > 0x10FFFF) overflow = true, value = 0x110000;
      ++digits;
      ++pos_;
    }
    if (digits == 0 || Peek() != u';' || AtEnd())
      Fail(hex ? "Invalid syntax for a hexadecimal numeric entity reference."
               : "Invalid syntax for a decimal numeric entity reference.",
           pos_);
    ++pos_;
    // Overflow always fails; a code point that is not an XML character fails only when
    // CheckCharacters is on.
    if (overflow || (settings_.CheckCharacters && !XmlIsChar(value)))
      Fail("Invalid value of a character entity reference.", start);
    // Unchecked, a reference to a surrogate code point still names no
    // character and cannot stand in text: it reads as U+FFFD.
    if (value >= 0xD800 && value <= 0xDFFF) value = 0xFFFD;
    // Characters above the BMP are stored as a surrogate pair: 0x1F600 minus 0x10000 is 0xF600,
    // giving D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
    if (value > 0xFFFF) {
      value -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(value));
    }
    return;
  }
  static const struct {
    std::u16string_view name;
    char16_t ch;
  } kEntities[] = {{u"amp;", u'&'}, {u"lt;", u'<'}, {u"gt;", u'>'}, {u"quot;", u'"'}, {u"apos;", u'\''}};
  std::u16string_view after = std::u16string_view(text_).substr(start + 1);
  for (const auto& e : kEntities) {
    if (after.substr(0, e.name.size()) == e.name) {
      out.push_back(e.ch);
      pos_ = start + 1 + e.name.size();
      return;
    }
  }
  // Any other reference is not expanded: the ampersand stays as written.
  (void)attribute;
  // Only '&' is consumed, and the characters after it are read again as ordinary text.
  literalAmpersand();
}

// Copies the characters between the quotes unchanged, with no reference expansion or whitespace
// normalisation. Used for the declaration's values and the DOCTYPE literals.
void TQELXMLTextReader::ParseLiteral(std::u16string& out) {
  char16_t quote = Peek();
  size_t start = pos_;
  ++pos_;
  while (true) {
    if (AtEnd()) Fail("There is an unclosed literal string.", start);
    if (Peek() == quote) break;
    ++pos_;
  }
  out.assign(text_, start + 1, pos_ - start - 1);
  ++pos_;
}

// ---------------------------------------------------------------------------
// Markup

void TQELXMLTextReader::ParseDeclaration() {
  // version must come first, encoding only after version and before standalone, standalone at most
  // once; any other name or order fails. Each pseudo-attribute needs whitespace before it.
  size_t start = pos_;
  pos_ += 5;  // "<?xml"
  const char* kInvalid = "Syntax for an XML declaration is invalid.";
  int index = 0;
  bool haveVersion = false, haveEncoding = false, haveStandalone = false;
  std::optional<TEncoding> declared;
  std::u16string encodingName;
  while (true) {
    bool ws = !AtEnd() && XmlIsWhitespace(Peek());
    SkipWhitespace();
    // "?>" is tested before the whitespace rule, so whitespace before the end is allowed.
    if (StartsWith(u"?>")) {
      pos_ += 2;
      break;
    }
    if (AtEnd()) Fail("Unexpected end of file has occurred.", pos_);
    if (!ws) Fail(kInvalid, pos_);
    size_t nameAt = pos_;
    size_t nameStart = pos_;
    while (!AtEnd() && XmlIsNameChar(Peek())) ++pos_;
    std::u16string name = text_.substr(nameStart, pos_ - nameStart);
    SkipWhitespace();
    if (Peek() != u'=') Fail(kInvalid, pos_);
    ++pos_;
    SkipWhitespace();
    if (Peek() != u'"' && Peek() != u'\'') Fail(kInvalid, pos_);
    std::u16string value;
    ParseLiteral(value);
    if (name == u"version" && index == 0) {
      haveVersion = true;
    } else if (name == u"encoding" && haveVersion && !haveEncoding && !haveStandalone) {
      haveEncoding = true;
      encodingName = value;
      TEncoding e;
      std::string n = U8(value);
      // "utf-8" in any letter case maps to UTF-8 without a mark, so a declaration alone never
      // requires one.
      if (SameTextAscii(n, "utf-8")) declared = TEncoding::UTF8NoMark();
      else if (TEncoding::FromName(n, e)) declared = e;
      else Fail(Format("System does not support '%s' encoding.", n), nameAt);
    } else if (name == u"standalone" && haveVersion && !haveStandalone) {
      haveStandalone = true;
      standalone_ = value == u"yes";
    } else {
      Fail(kInvalid, nameAt);
    }
    ++index;
  }
  if (!haveVersion) Fail(kInvalid, start);
  if (declared) {
    bool sameName = encoding_ && SameTextAscii(encoding_->Name(), declared->Name());
    // A declared encoding takes over when nothing but the default chose the current one, or when
    // the two differ by name.
    if (provisional_ || !sameName) SwitchEncoding(*declared);
  }
  // No usable declaration: provisional input is UTF-8.
  if (pending_) SwitchEncoding(encoding_ ? *encoding_ : TEncoding::UTF8NoMark());
  nodeType_ = TQELXMLNodeType::XmlDeclaration;
  name_ = &names_->Add(u"xml");
  // start + 6 skips "<?xml" and one whitespace character; subtracting 8 also drops the "?>". For
  // "<?xml version='1.0'?>" (21 units), the value is the 13 units "version='1.0'".
  value_ = text_.substr(start + 6, pos_ - start - 8);
}

void TQELXMLTextReader::ParseStartTag() {
  size_t tagStart = pos_;
  ++pos_;  // '<'
  // Unless ConformanceLevel is 1, a start tag after the root has closed fails.
  if (open_.empty() && rootClosed_ && settings_.ConformanceLevel != 1)
    Fail("There are multiple root elements.", tagStart + 1);
  const std::u16string& name = ParseName("Name");
  nodeType_ = TQELXMLNodeType::Element;
  name_ = &name;
  value_.clear();
  attributes_.clear();
  isEmpty_ = false;
  depth_ = static_cast<int>(open_.size());
  // The copy inherits xml:space and xml:lang from the enclosing element. nsCount records the
  // namespace list size before this element's declarations, so the pop in Read removes exactly
  // those.
  Context ctx = contexts_.back();
  ctx.nsCount = namespaces_.size();
  while (true) {
    // Whitespace is noted before it is skipped, because each attribute must be preceded by some.
    bool ws = !AtEnd() && XmlIsWhitespace(Peek());
    SkipWhitespace();
    if (AtEnd()) Fail("Unexpected end of file has occurred.", pos_);
    if (Peek() == u'>') {
      ++pos_;
      break;
    }
    if (Peek() == u'/') {
      if (Peek(1) != u'>') {
        if (AtEnd(1)) Fail("Unexpected end of file has occurred.", pos_ + 1);
        FailChar("'%s' is an unexpected token. The expected token is '>'.", pos_ + 1);
      }
      pos_ += 2;
      isEmpty_ = true;
      break;
    }
    if (!ws) {
      // Right after the element name, the character is reported as part of the name; after an
      // attribute, as missing whitespace.
      if (attributes_.empty()) FailChar("The '%s' character, hexadecimal value %s, cannot be included in a name.", pos_);
      FailChar("'%s' is an unexpected token. Expecting white space.", pos_);
    }
    size_t attrAt = pos_;
    const std::u16string& attrName = ParseName("Name");
    SkipWhitespace();
    if (AtEnd()) Fail("Unexpected end of file has occurred.", pos_);
    if (Peek() != u'=') FailChar("'%s' is an unexpected token. The expected token is '='.", pos_);
    ++pos_;
    SkipWhitespace();
    if (AtEnd()) Fail("Unexpected end of file has occurred.", pos_);
    char16_t quote = Peek();
    if (quote != u'"' && quote != u'\'') {
      char32_t c = CodePointAt(pos_);
      Fail(Format("'%s' is an unexpected token. The expected token is '%s' or '%s'.", XmlCharForMessage(c), "\"", "'"),
           pos_);
    }
    size_t literalStart = pos_;
    ++pos_;
    std::u16string value;
    while (true) {
      if (AtEnd()) Fail("There is an unclosed literal string.", literalStart);
      char16_t c = Peek();
      if (c == quote) {
        ++pos_;
        break;
      }
      if (c == u'<') FailChar("'%s', hexadecimal value %s, is an invalid attribute character.", pos_);
      if (c == u'&') {
        ParseReference(value, true);
        continue;
      }
      // Attribute values are normalised: CR LF, a lone CR, LF and tab each become one space, so
      // "a\r\nb" reads as "a b".
      if (c == u'\r') {
        value.push_back(u' ');
        pos_ += Peek(1) == u'\n' ? 2 : 1;
        continue;
      }
      if (c == u'\n' || c == u'\t') {
        value.push_back(u' ');
        ++pos_;
        continue;
      }
      if (settings_.CheckCharacters) {
        size_t len;
        char32_t cp = CodePointAt(pos_, &len);
        if (!XmlIsChar(cp)) FailChar("'%s', hexadecimal value %s, is an invalid character.", pos_);
        // Only with checks on is a valid surrogate pair copied in one step; otherwise units are
        // copied one at a time without validation.
        value.append(text_, pos_, len);
        pos_ += len;
        continue;
      }
      value.push_back(c);
      ++pos_;
    }
    for (const auto& a : attributes_)
      if (a.name == &attrName) Fail(Format("%s is a duplicate attribute name", U8(attrName)), attrAt);
    if (attrName == u"xml:space") {
      // Only "preserve" and "default" are accepted; anything else fails.
      if (value == u"preserve") ctx.space = TQELXMLSpace::Preserve;
      else if (value == u"default") ctx.space = TQELXMLSpace::Default;
      else Fail(Format("'%s' is an invalid xml:space value.", U8(value)), attrAt);
    } else if (attrName == u"xml:lang") {
      ctx.lang = value;
    }
    if (settings_.Namespaces) {
      std::u16string_view an(attrName);
      if (an == u"xmlns:xmlns") Fail("Prefix 'xmlns' is reserved for use by XML.", attrAt);
      if (an.substr(0, 6) == u"xmlns:") {
        std::u16string prefix(an.substr(6));
        if (prefix == u"xml" && value != kXmlNamespace)
          Fail("Prefix 'xml' is reserved for use by XML and can be mapped only to namespace name "
               "'http://www.w3.org/XML/1998/namespace'.",
               attrAt);
        // A prefixed declaration needs a non-empty value, and only "xml" may map to the xml
        // namespace; neither may map to the xmlns one.
        if (value.empty() || (prefix != u"xml" && (value == kXmlNamespace || value == kXmlnsNamespace)))
          Fail("Invalid namespace declaration.", attrAt);
        namespaces_.emplace_back(prefix, value);
      } else if (an == u"xmlns") {
        if (value == kXmlNamespace || value == kXmlnsNamespace) Fail("Invalid namespace declaration.", attrAt);
        namespaces_.emplace_back(u"", value);
      }
    }
    attributes_.push_back({&attrName, std::move(value)});
  }
  // Checked only after the whole tag has been read, so errors inside the tag are reported first.
  if (open_.size() >= kMaxDepth) Fail("The input document has exceeded a limit set by MaxDepth.", tagStart);
  rootSeen_ = true;
  contexts_.push_back(std::move(ctx));
  // depth_ was taken before this push, so an element's depth is its number of open ancestors. An
  // empty element is pushed too and popped at the next Read.
  open_.push_back({&name, tagStart});
  if (isEmpty_) popPending_ = true;
}

// End-tag names are matched to the innermost open element by interned address. The pop is deferred
// through popPending_, so during this node depth_ equals the start tag's depth and XmlSpace and
// XmlLang still give the element's scope.
void TQELXMLTextReader::ParseEndTag() {
  size_t tagStart = pos_;
  pos_ += 2;  // "</"
  if (open_.empty()) Fail("Unexpected end tag.", tagStart + 2);
  const std::u16string& name = ParseName("Name");
  const Open& top = open_.back();
  if (&name != top.name) {
    int line, position;
    // top.offset + 1 points just past '<', so the message cites the start tag's name.
    LineAndPosition(top.offset + 1, line, position);
    Fail(Format("The '%s' start tag on line '%s' position '%s' does not match the end tag of '%s'.", U8(*top.name),
                std::to_string(line), std::to_string(position), U8(name)),
         tagStart + 2);
  }
  SkipWhitespace();
  if (AtEnd()) Fail("Unexpected end of file has occurred.", pos_);
  if (Peek() != u'>') FailChar("'%s' is an unexpected token. The expected token is '>'.", pos_);
  ++pos_;
  nodeType_ = TQELXMLNodeType::EndElement;
  name_ = &name;
  value_.clear();
  attributes_.clear();
  isEmpty_ = false;
  depth_ = static_cast<int>(open_.size()) - 1;
  popPending_ = true;
}

// The first "--" must be followed by '>'. The value excludes the delimiters and keeps line ends as
// written.
void TQELXMLTextReader::ParseComment() {
  size_t start = pos_;
  pos_ += 4;  // "<!--"
  size_t bodyStart = pos_;
  while (true) {
    if (AtEnd()) Fail("Unexpected end of file while parsing Comment has occurred.", start);
    if (Peek() == u'-' && Peek(1) == u'-') {
      if (AtEnd(2)) Fail("Unexpected end of file while parsing Comment has occurred.", start);
      if (Peek(2) != u'>') Fail("An XML comment cannot contain '--', and '-' cannot be the last character.", pos_ + 2);
      break;
    }
    ++pos_;
  }
  value_ = text_.substr(bodyStart, pos_ - bodyStart);
  pos_ += 3;
  nodeType_ = TQELXMLNodeType::Comment;
  name_ = nullptr;
  attributes_.clear();
}

// The body ends at the first "]]>". CR LF and a lone CR become LF; there is no reference expansion
// or character check.
void TQELXMLTextReader::ParseCData() {
  size_t start = pos_;
  pos_ += 9;  // "<![CDATA["
  size_t bodyStart = pos_;
  while (!StartsWith(u"]]>")) {
    if (AtEnd()) Fail("Unexpected end of file while parsing CDATA has occurred.", start);
    ++pos_;
  }
  value_.clear();
  for (size_t i = bodyStart; i < pos_; ++i) {  // line ends normalised as in text
    char16_t c = text_[i];
    if (c == u'\r') {
      value_.push_back(u'\n');
      if (i + 1 < pos_ && text_[i + 1] == u'\n') ++i;
    } else {
      value_.push_back(c);
    }
  }
  pos_ += 3;
  nodeType_ = TQELXMLNodeType::CDATA;
  name_ = nullptr;
  attributes_.clear();
}

void TQELXMLTextReader::ParseProcessingInstruction() {
  size_t start = pos_;
  pos_ += 2;  // "<?"
  const std::u16string& target = ParseName("Name");
  // A target of "xml" in any letter case is refused; a real declaration is routed by Read before
  // it gets here.
  if (target.size() == 3 && SameTextAscii(U8(target), "xml"))
    Fail("Unexpected XML declaration. The XML declaration must be the first node in the document, and no white space "
         "characters are allowed to appear before it.",
         start + 2);
  // The target must be followed directly by "?>" or by whitespace.
  if (!StartsWith(u"?>")) {
    if (AtEnd()) Fail("Unexpected end of file has occurred.", pos_);
    if (!XmlIsWhitespace(Peek()))
      FailChar("The '%s' character, hexadecimal value %s, cannot be included in a name.", pos_);
  }
  SkipWhitespace();
  size_t bodyStart = pos_;
  while (!StartsWith(u"?>")) {
    if (AtEnd()) Fail("Unexpected end of file has occurred.", start);
    ++pos_;
  }
  value_ = text_.substr(bodyStart, pos_ - bodyStart);
  pos_ += 2;
  nodeType_ = TQELXMLNodeType::ProcessingInstruction;
  name_ = &target;
  attributes_.clear();
}

void TQELXMLTextReader::ParseDocumentType() {
  size_t start = pos_;
  // Allowed only once and only before the root element.
  if (rootSeen_ || doctypeSeen_) Fail("Unexpected DTD declaration.", start);
  doctypeSeen_ = true;
  pos_ += 9;  // "<!DOCTYPE"
  if (AtEnd()) Fail("Unexpected end of file while parsing DOCTYPE has occurred.", start);
  if (!XmlIsWhitespace(Peek())) FailChar("'%s' is an unexpected token. Expecting white space.", pos_);
  SkipWhitespace();
  const std::u16string& name = ParseName("DOCTYPE");
  bool ws = !AtEnd() && XmlIsWhitespace(Peek());
  SkipWhitespace();
  if (AtEnd()) Fail("Unexpected end of file while parsing DOCTYPE has occurred.", start);
  auto literal = [&] {
    if (!XmlIsWhitespace(Peek()) && Peek() != u'"' && Peek() != u'\'')
      FailChar("'%s' is an unexpected token. Expecting white space.", pos_);
    SkipWhitespace();
    if (AtEnd()) Fail("Unexpected end of file while parsing DOCTYPE has occurred.", start);
    if (Peek() != u'"' && Peek() != u'\'') {
      char32_t c = CodePointAt(pos_);
      Fail(Format("'%s' is an unexpected token. The expected token is '%s' or '%s'.", XmlCharForMessage(c), "\"", "'"),
           pos_);
    }
    std::u16string v;
    ParseLiteral(v);
  };
  // An external ID needs whitespace before it; PUBLIC takes two literals, SYSTEM one, and their
  // values are thrown away.
  if (ws && (StartsWith(u"SYSTEM") || StartsWith(u"PUBLIC"))) {
    bool pub = StartsWith(u"PUBLIC");
    pos_ += 6;
    literal();
    if (pub) literal();
    SkipWhitespace();
  } else if (Peek() != u'[' && Peek() != u'>') {
    Fail("Expecting external ID, '[' or '&gt;'.", pos_);
  }
  if (AtEnd()) Fail("Unexpected end of file while parsing DOCTYPE has occurred.", start);
  // The subset ends at the first ']' outside quotes and comments. ParseComment sets the node type
  // along the way, but the assignments below replace it.
  if (Peek() == u'[') {
    // The internal subset is skipped: quoted strings and comments may hold ']'.
    ++pos_;
    while (true) {
      if (AtEnd()) Fail("Unexpected end of file while parsing DOCTYPE has occurred.", start);
      char16_t c = Peek();
      if (c == u']') {
        ++pos_;
        break;
      }
      if (c == u'"' || c == u'\'') {
        std::u16string v;
        ParseLiteral(v);
        continue;
      }
      if (StartsWith(u"<!--")) {
        ParseComment();
        continue;
      }
      ++pos_;
    }
    SkipWhitespace();
  }
  if (AtEnd()) Fail("Unexpected end of file while parsing DOCTYPE has occurred.", start);
  if (Peek() != u'>') Fail("Expecting an internal subset or the end of the DOCTYPE declaration.", pos_);
  ++pos_;
  nodeType_ = TQELXMLNodeType::DocumentType;
  name_ = &name;
  value_.clear();
  attributes_.clear();
}

// Reads up to the next '<' or the end, expanding references and turning CR LF and a lone CR into
// LF. Any reference, even one to a space, makes the text count as non-whitespace.
void TQELXMLTextReader::ParseText() {
  size_t start = pos_;
  value_.clear();
  bool whitespaceOnly = true;
  while (!AtEnd() && Peek() != u'<') {
    char16_t c = Peek();
    if (c == u'&') {
      ParseReference(value_, false);
      whitespaceOnly = false;
      continue;
    }
    if (c == u'\r') {
      value_.push_back(u'\n');
      pos_ += Peek(1) == u'\n' ? 2 : 1;
      continue;
    }
    if (c == u']' && StartsWith(u"]]>")) Fail("']]&gt;' is not allowed in character data.", pos_);
    size_t len = 1;
    if (settings_.CheckCharacters) {
      char32_t cp = CodePointAt(pos_, &len);
      if (!XmlIsChar(cp)) FailChar("'%s', hexadecimal value %s, is an invalid character.", pos_);
    }
    if (!XmlIsWhitespace(c)) whitespaceOnly = false;
    value_.append(text_, pos_, len);
    pos_ += len;
  }
  // Text that ends at undecodable input reports the encoding error instead of returning the text
  // read so far.
  if (AtEnd() && decodeErrorAt_ != SIZE_MAX) Fail({}, pos_);
  name_ = nullptr;
  attributes_.clear();
  // Outside any element, text other than whitespace fails unless ConformanceLevel is 1.
  if (open_.empty()) {
    if (!whitespaceOnly && settings_.ConformanceLevel != 1) Fail("Data at the root level is invalid.", start);
    nodeType_ = whitespaceOnly ? TQELXMLNodeType::Whitespace : TQELXMLNodeType::Text;
    return;
  }
  // Whitespace-only text inside an element is significant only when xml:space="preserve" is in
  // scope.
  if (!whitespaceOnly) nodeType_ = TQELXMLNodeType::Text;
  else if (contexts_.back().space == TQELXMLSpace::Preserve) nodeType_ = TQELXMLNodeType::SignificantWhitespace;
  else nodeType_ = TQELXMLNodeType::Whitespace;
}

// ---------------------------------------------------------------------------
// The pull loop

bool TQELXMLTextReader::Read() {
  // After the end has been reached once, every later call returns false.
  if (finished_) return false;
  while (true) {
    // Carries out the pop deferred by the last EndElement or empty element, cutting the namespace
    // list back to the count recorded in that element's context.
    if (popPending_) {
      popPending_ = false;
      open_.pop_back();
      namespaces_.resize(contexts_.back().nsCount);
      contexts_.pop_back();
      if (open_.empty()) rootClosed_ = true;
    }
    CheckLimits();
    // At the end, an encoding error is reported first, then the unclosed elements from outermost
    // to innermost; a missing root fails only when ConformanceLevel is 2.
    if (AtEnd()) {
      if (decodeErrorAt_ != SIZE_MAX) Fail({}, pos_);
      if (!open_.empty()) {
        std::string names;
        for (const auto& o : open_) {
          if (!names.empty()) names += ", ";
          names += U8(*o.name);
        }
        Fail(Format("Unexpected end of file has occurred. The following elements are not closed: %s", names), pos_);
      }
      if (!rootSeen_ && settings_.ConformanceLevel == 2) Fail("Root element is missing.", pos_);
      finished_ = true;
      nodeType_ = TQELXMLNodeType::None;
      return false;
    }
    // The declaration is accepted only at offset 0. A byte-order mark was never put into text_, so
    // a document that starts with one still qualifies.
    bool first = pos_ == 0;
    nodeStart_ = pos_;
    if (Peek() == u'<') {
      char16_t next = Peek(1);
      if (next == u'?') {
        if (StartsWith(u"<?xml") && pos_ + 5 < text_.size() && XmlIsWhitespace(text_[pos_ + 5])) {
          if (!first)
            Fail("Unexpected XML declaration. The XML declaration must be the first node in the document, and no white "
                 "space characters are allowed to appear before it.",
                 pos_ + 2);
          ParseDeclaration();
          return true;
        }
        ParseProcessingInstruction();
        // Skipped nodes loop on to the next node instead of returning.
        if (settings_.IgnoreProcessingInstructions) continue;
        return true;
      }
      if (next == u'!') {
        if (StartsWith(u"<!--")) {
          ParseComment();
          if (settings_.IgnoreComments) continue;
          return true;
        }
        if (StartsWith(u"<![CDATA[")) {
          if (open_.empty() && settings_.ConformanceLevel != 1) Fail("Data at the root level is invalid.", pos_);
          ParseCData();
          return true;
        }
        if (StartsWith(u"<!DOCTYPE")) {
          ParseDocumentType();
          // A DOCTYPE is never returned as a node.
          continue;  // parsed for syntax and skipped
        }
        // "<!" followed by anything other than a comment, CDATA or DOCTYPE is an error.
        if (AtEnd(2)) Fail("Unexpected end of file has occurred.", pos_ + 2);
        if (open_.empty()) Fail("Data at the root level is invalid.", pos_);
        FailChar("Name cannot begin with the '%s' character, hexadecimal value %s.", pos_ + 1);
      }
      if (next == u'/') {
        ParseEndTag();
        return true;
      }
      if (AtEnd(1)) Fail("Unexpected end of file has occurred.", pos_ + 1);
      ParseStartTag();
      return true;
    }
    ParseText();
    // Plain whitespace outside the root is always skipped, and inside elements only with
    // IgnoreWhitespace; significant whitespace is always returned.
    if (nodeType_ == TQELXMLNodeType::Whitespace && (settings_.IgnoreWhitespace || open_.empty())) continue;
    return true;
  }
}

// Converted on each call; nodes without a name, such as text, comments and CDATA, give an empty
// string.
std::string TQELXMLTextReader::Name() const { return name_ ? U8(*name_) : std::string(); }
std::string TQELXMLTextReader::Value() const { return U8(value_); }
std::string TQELXMLTextReader::AttributeName(int index) const {
  // An index out of range gives an empty string rather than throwing.
  return index >= 0 && index < AttributeCount() ? U8(*attributes_[static_cast<size_t>(index)].name) : std::string();
}
std::string TQELXMLTextReader::AttributeValue(int index) const {
  return index >= 0 && index < AttributeCount() ? U8(attributes_[static_cast<size_t>(index)].value) : std::string();
}
// Read from the innermost context. During an Element node that context already holds the element's
// own xml:space and xml:lang.
TQELXMLSpace TQELXMLTextReader::XmlSpace() const { return contexts_.back().space; }
std::string TQELXMLTextReader::XmlLang() const { return U8(contexts_.back().lang); }
