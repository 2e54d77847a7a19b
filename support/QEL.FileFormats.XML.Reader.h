// A non-validating pull reader for XML 1.0 text. Names are reported as
// written (no namespace splitting unless namespaces are on, and even then the
// qualified name is what Name() returns).
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QEL.Encoding.h"
#include "QEL.FileFormats.XML.Types.h"

// Atomises names: one shared string per distinct name (256 buckets).
class TQELXMLNameTable {
public:
  const std::u16string& Add(std::u16string_view name);
  static std::uint8_t Hash(std::u16string_view name);

private:
  std::array<std::vector<std::unique_ptr<std::u16string>>, 256> buckets_;
};

struct TQELXMLReaderSettings {
  // Off: characters and character references are not checked against the XML
  // character range; a reference to a surrogate code point reads as U+FFFD.
  bool CheckCharacters = true;
  std::uint8_t ConformanceLevel = 2;  // 0 automatic, 1 fragment, 2 document
  std::optional<TEncoding> Encoding;  // none: detect
  bool IgnoreComments = false;
  bool IgnoreProcessingInstructions = false;
  bool IgnoreWhitespace = false;
  std::int32_t LineNumberOffset = 0;
  std::int32_t LinePositionOffset = 0;
  std::int64_t MaxCharactersInDocument = 0;  // 0: unlimited
  TQELXMLNameTable* NameTable = nullptr;
  bool Namespaces = true;
};

enum class TQELXMLNodeType {
  None = 0,
  Element = 1,
  Text = 3,
  CDATA = 4,
  ProcessingInstruction = 7,
  Comment = 8,
  DocumentType = 10,
  Whitespace = 13,
  SignificantWhitespace = 14,
  EndElement = 15,
  XmlDeclaration = 17,
};

enum class TQELXMLSpace { None, Default, Preserve };

class TQELXMLTextReader {
public:
  // Reads the stream's remaining bytes and detects the encoding; detection
  // failures raise here. A nil stream raises EQELXMLArgumentNullException("input").
  TQELXMLTextReader(std::istream* stream, const TQELXMLReaderSettings& settings);
  ~TQELXMLTextReader();

  // The next node; false at the end of the input. Malformed input raises EQELXMLException.
  bool Read();

  TQELXMLNodeType NodeType() const { return nodeType_; }
  std::string Name() const;
  std::string Value() const;
  bool IsEmptyElement() const { return isEmpty_; }
  int Depth() const { return depth_; }
  int AttributeCount() const { return static_cast<int>(attributes_.size()); }
  std::string AttributeName(int index) const;
  std::string AttributeValue(int index) const;
  TQELXMLSpace XmlSpace() const;
  std::string XmlLang() const;
  bool Standalone() const { return standalone_; }
  // The encoding the input is decoded with (after any declaration).
  std::optional<TEncoding> CurrentEncoding() const { return encoding_; }
  // The line the current node begins on, counted from 1 (plus
  // LineNumberOffset) as error messages count them; 0 before the first node.
  int LineNumber() const;

private:
  struct Attr {
    const std::u16string* name;
    std::u16string value;
  };
  struct Open {
    const std::u16string* name;
    size_t offset;
  };
  struct Context {
    TQELXMLSpace space;
    std::u16string lang;
    size_t nsCount;
  };

  [[noreturn]] void Fail(const std::string& text, size_t offset) const;
  [[noreturn]] void FailChar(const char* fmt, size_t offset) const;
  void LineAndPosition(size_t offset, int& line, int& position) const;
  bool AtEnd(size_t ahead = 0) const { return pos_ + ahead >= text_.size(); }
  char16_t Peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : u'\0'; }
  char32_t CodePointAt(size_t offset, size_t* length = nullptr) const;
  bool StartsWith(std::u16string_view s) const;
  void SkipWhitespace();
  const std::u16string& ParseName(const char* eofWhat);
  void ParseReference(std::u16string& out, bool attribute);
  void ParseDeclaration();
  void ParseStartTag();
  void ParseEndTag();
  void ParseComment();
  void ParseCData();
  void ParseProcessingInstruction();
  void ParseDocumentType();
  void ParseText();
  void ParseLiteral(std::u16string& out);
  void SwitchEncoding(const TEncoding& declared);
  void AppendDecoded(std::string_view bytes, const TEncoding& enc);
  void CheckLimits();

  TQELXMLReaderSettings settings_;
  std::unique_ptr<TQELXMLNameTable> ownNames_;
  TQELXMLNameTable* names_;

  std::u16string text_;
  size_t pos_ = 0;
  size_t decodeErrorAt_ = SIZE_MAX;  // where undecodable input begins, if any
  std::string pendingBytes_;         // input after the declaration, not yet decoded
  bool pending_ = false;
  bool provisional_ = false;
  std::optional<TEncoding> encoding_;

  TQELXMLNodeType nodeType_ = TQELXMLNodeType::None;
  const std::u16string* name_ = nullptr;
  std::u16string value_;
  bool isEmpty_ = false;
  int depth_ = 0;
  std::vector<Attr> attributes_;
  std::vector<Open> open_;
  std::vector<Context> contexts_;
  std::vector<std::pair<std::u16string, std::u16string>> namespaces_;
  bool rootSeen_ = false;
  bool rootClosed_ = false;
  bool doctypeSeen_ = false;
  bool standalone_ = false;
  bool popPending_ = false;
  bool finished_ = false;
  size_t nodeStart_ = SIZE_MAX;  // where the current node begins in text_
  // LineNumber counts on from where it last stopped: the line ends before
  // linesCountedTo_.
  mutable size_t linesCountedTo_ = 0;
  mutable int linesBefore_ = 0;
};
