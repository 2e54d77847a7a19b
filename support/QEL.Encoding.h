// Text encodings of the library's file formats: byte-order marks, UTF-8 and
// UTF-16 in both byte orders, and single- or multi-byte code pages through ICU
// converters. Text inside the program is UTF-8; these convert at the edges.
#pragma once

#include <string>
#include <string_view>

// The library's default ANSI code page: 0 means the system's (Windows-1252 here).
// A language file's "ANSICP" replaces it.
void SetDefaultAnsiCodePage(int codePage);
int GetDefaultAnsiCodePage();
// The code page that 0 stands for right now.
int EffectiveAnsiCodePage();

// An encoding value. Cheap to copy and compare.
class TEncoding {
public:
  enum class Kind { Utf16LE, Utf16BE, Utf8, Utf8NoMark, CodePage };

  TEncoding() = default;  // UTF-16 little-endian
  static TEncoding Unicode() { return TEncoding(Kind::Utf16LE); }
  static TEncoding BigEndianUnicode() { return TEncoding(Kind::Utf16BE); }
  static TEncoding UTF8() { return TEncoding(Kind::Utf8); }
  // UTF-8 written without a byte-order mark (text that was loaded without one).
  static TEncoding UTF8NoMark() { return TEncoding(Kind::Utf8NoMark); }
  // The default ANSI code page, resolved now.
  static TEncoding ANSI() { return CodePage(EffectiveAnsiCodePage()); }
  // A code page by number (1252, 1251, 932 ...); 65001 is UTF-8 without a mark.
  static TEncoding CodePage(int codePage);
  // Looks an encoding up by name ("utf-8", "windows-1251", "ISO-8859-5" ...)
  // through the converter registry; false when the name is unknown.
  static bool FromName(std::string_view name, TEncoding& result);

  Kind GetKind() const { return kind_; }
  int GetCodePage() const { return codePage_; }
  bool IsUnicode() const { return kind_ != Kind::CodePage; }
  // A name the converter registry knows ("UTF-16LE", "windows-1252").
  std::string Name() const;
  // The byte-order mark written before text in this encoding (may be empty).
  std::string Preamble() const;

  // Strict decoding to UTF-8: false when the bytes are not valid in this
  // encoding. UTF-16 with an odd trailing byte ignores that byte.
  bool Decode(std::string_view bytes, std::string& utf8) const;
  // Decodes the longest valid prefix of bytes; true when all of them decoded.
  bool DecodePrefix(std::string_view bytes, std::string& utf8) const;
  // Lenient decoding: never fails; undecodable bytes, unpaired surrogates and
  // an odd trailing byte of UTF-16 become U+FFFD.
  std::string DecodeLenient(std::string_view bytes) const;
  // Encodes UTF-8 text. Returns false when some character has no mapping in
  // a code page (the result then holds substitutes); Unicode forms never fail.
  bool Encode(std::string_view utf8, std::string& bytes) const;

  bool operator==(const TEncoding& o) const {
    return kind_ == o.kind_ && codePage_ == o.codePage_ && converter_ == o.converter_;
  }

private:
  explicit TEncoding(Kind k, int cp = 0) : kind_(k), codePage_(cp) {}
  Kind kind_ = Kind::Utf16LE;
  int codePage_ = 0;
  std::string converter_;  // a converter without a Windows code page number
};

// Looks for a byte-order mark at the start of bytes: sets enc and the mark's
// length and returns true when one is found (EF BB BF, FF FE, FE FF).
bool DetectByteOrderMark(std::string_view bytes, TEncoding& enc, size_t& markLength);

// Decodes a whole text file image the way the library's text formats load:
// a byte-order mark selects its encoding, and the text is decoded in it
// whatever it holds (what does not decode becomes U+FFFD). Without a mark:
// strict UTF-8 first and, when that fails, the given fallback (the ANSI code
// page when omitted); when the fallback cannot decode it either, the ANSI code
// page is used. The encoding actually used is returned in detected (UTF8NoMark
// for unmarked UTF-8), so saving in it writes the file back the way it came.
std::string DecodeText(std::string_view bytes, TEncoding& detected, const TEncoding* fallback = nullptr);

// Encodes text with the encoding's byte-order mark in front. A code page that
// cannot represent the text would lose characters; such text is written as
// UTF-8 with its mark instead, so nothing is lost.
std::string EncodeText(std::string_view utf8, const TEncoding& enc);

// Whole-file access of the text formats, kept in one place.
bool ReadFileBytes(const std::string& fileName, std::string& bytes);
// Makes an existing read-only file writable, then creates or truncates it and
// writes bytes. False on any failure.
bool WriteFileBytes(const std::string& fileName, std::string_view bytes);
