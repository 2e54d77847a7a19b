// Exceptions of the XML stack and the XML 1.0 character classes.
#pragma once

#include <string>

#include "QEL.SysUtils.h"

// A reader or writer failure. With a known position the message reads
// "<text> Line <n>, position <m>."; without a text "An XML error has occurred.".
class EQELXMLException : public Exception {
public:
  explicit EQELXMLException(const std::string& text);
  EQELXMLException(const std::string& text, int line, int position);
  int LineNumber() const { return line_; }
  int LinePosition() const { return position_; }

private:
  int line_ = 0, position_ = 0;
};

class EQELXMLDocument : public Exception {
public:
  using Exception::Exception;
};

class EQELXMLArgumentNullException : public Exception {
public:
  using Exception::Exception;
};

class ENotImplemented : public Exception {
public:
  ENotImplemented() : Exception("Not implemented") {}
};

// XML 1.0 (fifth edition) classes over code points.
bool XmlIsNameStartChar(char32_t c);
bool XmlIsNameChar(char32_t c);
bool XmlIsWhitespace(char32_t c);
bool XmlIsChar(char32_t c);
// "'<c>'" rendering for messages: the character itself ("." for NUL) and its code as 0xNN.
std::string XmlCharForMessage(char32_t c);
std::string XmlCharCode(char32_t c);
