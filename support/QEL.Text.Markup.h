// The inline markup of formatted labels: a text cut into tokens (tags, line
// breaks, white space, delimiters, words) and turned into runs of styled
// text, some of them links. Words outside a [URL] span are offered to the
// e-mail and URL detectors.
//
// Tags: "[" name ["=" value] "]" opens, "[/" name "]" closes; names match in
// full, ASCII letters without regard to case. A "[" that does not start one
// of these tags is ordinary text:
//   [B] bold, [I] italic, [U] underline, [S] strike-out
//   [COLOR=c] text colour, [BACKCOLOR=c] background colour
//   [BIG] size x 1.1, [SMALL] size x 0.9
//   [SIZE=v] a whole number is a size in points, a decimal number ("1.5") a
//            factor; anything else is factor 1. A size in points replaces
//            the size so far and the factors before it; factors multiply.
//   [URL=u] the enclosed text links to u
// B, I, U, S, BIG and SMALL take no value; COLOR, BACKCOLOR, SIZE and URL
// need one (the tag is text otherwise). A closing tag ends the innermost open
// tag of its name; one that closes nothing is dropped.
//
// Colour values: "#rrggbb", "#rgb", or one of the names black, white, gray
// (grey), silver, red, maroon, green, lime, blue, navy, yellow, orange,
// purple, teal; ASCII letters without regard to case. An unreadable colour
// leaves the colour as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TQELMarkupSettings {
  bool DetectEmails = true;
  bool DetectURLs = true;
  // Accepted for completeness; no time-code detector exists, so words stay
  // plain text either way.
  bool DetectTimeCodes = false;
  bool EscapedLineBreaks = true;  // backslash + "n" is a line break
  bool Tags = true;
};

enum class TQELMarkupTokenKind { Tag, LineBreak, Space, Delimiter, Word };

struct TQELMarkupToken {
  TQELMarkupTokenKind Kind = TQELMarkupTokenKind::Word;
  std::string Text;     // the token's source text
  std::string TagName;  // Tag: the name in upper case
  std::string Value;    // Tag: the value after "="
  bool Closing = false; // Tag: "[/name]"
};

// The tokens of text in order: per position a tag (when Tags is on), a line
// break (CR LF, CR or LF), the escape "\n" (when EscapedLineBreaks is on),
// white space (spaces and tabs), one delimiter character, else a word up to
// the next of those. Invalid UTF-8 is kept byte for byte inside words.
std::vector<TQELMarkupToken> qeTokenizeMarkup(std::string_view text, const TQELMarkupSettings& settings = {});

struct TQELMarkupStyle {
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool Strike = false;
  bool HasColor = false;
  std::uint32_t Color = 0;      // 0xRRGGBB
  bool HasBackColor = false;
  std::uint32_t BackColor = 0;  // 0xRRGGBB
  double SizePoints = 0;        // 0: the control's own size
  double SizeFactor = 1;

  // The font size in points for a control whose own size is basePoints.
  double FontSize(double basePoints) const { return (SizePoints > 0 ? SizePoints : basePoints) * SizeFactor; }
  bool operator==(const TQELMarkupStyle&) const = default;
};

// A run of text in one style; Link is non-empty for a link. A line break is
// a run of its own with LineBreak set and no text.
struct TQELMarkupRun {
  std::string Text;
  TQELMarkupStyle Style;
  std::string Link;
  bool LineBreak = false;
};

// The runs of text; adjacent pieces of the same style and link are merged.
std::vector<TQELMarkupRun> qeParseMarkup(std::string_view text, const TQELMarkupSettings& settings = {});

// Whether c is one of the characters that end a word besides white space,
// CR and LF: [ ] ( ) \ U+200B, the curly quotes, the full-width brackets,
// comma, colon, semicolon and question mark, the Arabic comma, the
// ideographic space, and the CJK punctuation and brackets.
bool qeIsMarkupDelimiter(char32_t c);

// The detectors, in the order they are tried:
// - e-mail: a word with "@" that is a valid e-mail address by the HTML
//   standard's pattern; the link is "mailto:" + word;
// - URL: a word that looks like a URL links to itself; a word longer than
//   four characters that starts with "www." and has a further "." links to
//   "https://" + word.
// Returns the link, or "" when no detector takes the word.
std::string qeDetectMarkupLink(std::string_view word, const TQELMarkupSettings& settings = {});
bool qeIsEmailAddress(std::string_view word);
// A ":" followed by two equal path delimiters ("://" or ":\\").
bool qeLooksLikeURL(std::string_view text);
bool qeParseMarkupColor(std::string_view value, std::uint32_t& rgb);

// A link found in running text: the byte range of its text and where it
// leads. Unlike the label's detectors, this serves prose such as licences:
// punctuation that ends a sentence (. , ; : ! ? and straight quotes) is not
// part of the link. Only URLs are found (as the URL detector
// finds them); the target of a "www." address is its text.
struct TQELTextLink {
  std::size_t Start = 0, Length = 0;
  std::string Target;
};
std::vector<TQELTextLink> qeFindTextLinks(std::string_view text);
