// A reader of Rich Text Format, as far as licence texts and similar
// documents use it: paragraphs of formatted runs, the font and colour tables,
// code pages and Unicode escapes, tables read as text. Everything else
// (pictures, objects, headers, style sheets, document information and every
// "\*" destination) is skipped.
//
// The reader takes outside input: it never throws, never recurses, and stops
// at fixed limits of group nesting and document size. Damaged RTF yields what
// could be read up to the damage and beyond it where possible.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class TQELRtfAlignment { Left, Center, Right, Justify };

// Character formatting of a run.
struct TQELRtfFormat {
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool Strike = false;
  double FontSize = 12;      // points ("\fs" counts half points; 24 is the default)
  bool HasColor = false;     // false: the viewer's own text colour
  std::uint32_t Color = 0;   // 0xRRGGBB when HasColor
  std::string FontName;      // from the font table; empty when unknown

  bool operator==(const TQELRtfFormat&) const = default;
};

// A stretch of text with one formatting. Text is UTF-8; a line break inside
// the paragraph ("\line") is "\n", a tab (also a table cell's end) is "\t".
struct TQELRtfRun {
  std::string Text;
  TQELRtfFormat Format;
};

struct TQELRtfParagraph {
  std::vector<TQELRtfRun> Runs;
  TQELRtfAlignment Alignment = TQELRtfAlignment::Left;
  int SpaceBefore = 0;  // twips ("\sb")
  int SpaceAfter = 0;   // twips ("\sa")

  std::string Text() const;  // the runs' text joined
};

struct TQELRtfDocument {
  std::vector<TQELRtfParagraph> Paragraphs;
  bool IsRtf = false;      // false: the input was plain text
  bool Truncated = false;  // a limit was reached; the rest was not read

  // The paragraphs' text, each ended by "\n".
  std::string PlainText() const;
};

struct TQELRtfLimits {
  int MaxDepth = 256;                      // groups nested deeper are skipped
  std::size_t MaxText = 16u << 20;         // bytes of UTF-8 text in the result
  std::size_t MaxParagraphs = 1u << 18;    // paragraphs in the result
};

// Reads bytes. Input that does not start with "{\rtf" is plain text: decoded
// as text files are (byte-order mark, else UTF-8, else the ANSI code page)
// and cut into paragraphs at CR, LF and CR LF.
//
// RTF: "\ansicpg" sets the document's code page (Windows-1252 when absent);
// a font whose "\fcharset" names a character set uses that set's code page
// instead, and "\'hh" bytes and raw bytes above 0x7F decode in the current
// font's code page (consecutive bytes together, so double-byte code pages
// work). "\uN" is the character N (negative values count from 65536,
// surrogate pairs join), followed by "\ucN" fallback characters that are
// skipped. Runs of equal formatting are merged; empty runs are dropped.
TQELRtfDocument qeReadRtf(std::string_view bytes, const TQELRtfLimits& limits = {});

// The Windows code page of an RTF character set number ("\fcharset");
// 0 for the default set (1) and for numbers without one.
int qeRtfCharsetCodePage(int charset);
