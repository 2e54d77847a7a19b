// Text output of XML: a token-level raw writer and the document serialiser.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

struct TQELXMLWriterSettings {
  bool CheckCharacters = true;
  bool UseWellFormedWriter = true;
  bool ReplaceInvalidNameChars = true;  // "_" instead of a character reference
  std::string IndentChars = "\t";
  std::string NewLineChars = "\r\n";
  int NewLineHandling = 0;  // 0 replace line breaks in text by NewLineChars
  bool NewLineOnAttributes = false;
  bool Indent = false;
  bool OmitXmlDeclaration = false;
};

// Writes UTF-8 XML tokens in order; a token out of order raises
// "Invalid state (FState = %d, AToken = %d)".
class TQELXMLRawWriter {
public:
  TQELXMLRawWriter(std::ostream& stream, const TQELXMLWriterSettings& settings);

  void WriteStartDocument(std::string_view encodingName = "utf-8");
  void WriteStartElement(std::string_view name);
  void WriteAttribute(std::string_view name, std::string_view value);
  void WriteString(std::string_view text);
  void WriteEndElement();
  void WriteEndDocument();

private:
  enum State { sStart = 0, sProlog = 1, sStartTag = 2, sContent = 3, sClosed = 4 };
  enum Token { tStartDocument = 0, tStartElement = 1, tAttribute = 2, tText = 3, tEndElement = 4, tEndDocument = 5 };
  struct Open {
    std::string name;
    bool hasChildren = false;
    bool hasText = false;
  };
  void Check(Token token, std::initializer_list<State> allowed);
  void CloseStartTag();
  void NewLine(size_t level);
  void CheckName(std::string_view name);
  void WriteEscaped(std::string_view text, bool attribute);
  void Put(std::string_view s);

  std::ostream& out_;
  TQELXMLWriterSettings settings_;
  State state_ = sStart;
  std::vector<Open> open_;
  bool anyElement_ = false;
};
