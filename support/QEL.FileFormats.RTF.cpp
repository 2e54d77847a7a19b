/*
 * Turns RTF bytes into a document of paragraphs made of formatted runs; input without the exact
 * "{\rtf" prefix is read as plain text instead. The Reader makes one pass: Step dispatches on
 * braces, backslashes, high bytes and stretches of plain characters, groups push and pop a
 * GroupState, and control words found through Words() act through Apply. Code-page bytes gather in
 * pending_ and are decoded together by Flush, which runs before any other text or boundary so
 * decoded text keeps its order. Append merges text into the last run while its format is
 * unchanged, and the text and paragraph limits stop reading and set Truncated.
 */
#include "QEL.FileFormats.RTF.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include "QEL.Encoding.h"
#include "QEL.Text.h"

// Runs are joined with no separator.
std::string TQELRtfParagraph::Text() const {
  std::string text;
  for (const TQELRtfRun& r : Runs) text += r.Text;
  return text;
}

// Every paragraph, the last included, is followed by "\n"; a document without paragraphs gives an
// empty string.
std::string TQELRtfDocument::PlainText() const {
  std::string text;
  for (const TQELRtfParagraph& p : Paragraphs) text += p.Text() + "\n";
  return text;
}

// Maps a "\fcharset" value to a code page number; 0 means the font has no code page of its own,
// and callers then fall back to the document's ANSI code page.
int qeRtfCharsetCodePage(int charset) {
  switch (charset) {
    case 0: return 1252;
    case 2: return 1252;  // symbol fonts: their glyphs have no code page
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 850;
    default: return 0;
  }
}

namespace {

// Where plain text of the current group goes; Skip discards it.
enum class Dest : std::uint8_t { Text, Skip, FontTable, ColorTable };

// The state a group inherits from its parent and drops when it ends.
struct GroupState {
  Dest dest = Dest::Text;
  bool bold = false, italic = false, underline = false, strike = false, hidden = false;
  // Half-points, so 24 is a 12-point font once MakeFormat divides by 2.
  int halfPoints = 24;
  int color = 0;  // colour table index; 0 is the automatic colour
  int font = -1;  // font number; -1 is the document's default font
  int uc = 1;     // fallback characters after "\u"
  TQELRtfAlignment align = TQELRtfAlignment::Left;
  int spaceBefore = 0, spaceAfter = 0;
};

// Several control words share one Word; "ul", "uld" and "ulwave" all set Underline, for example.
enum class Word {
  Par, Line, Tab, Cell, Row, Page, Pard, Plain,
  Bold, Italic, Underline, UnderlineNone, Strike, Hidden, FontSize, Color, Font, DefaultFont,
  AnsiCodePage, Ansi, Mac, Pc, Pca, Uc, Unicode, Bin,
  AlignLeft, AlignCenter, AlignRight, AlignJustify, SpaceBefore, SpaceAfter,
  FontTable, ColorTable, FontCharset, Red, Green, Blue,
  SkipDest, Char
};

struct WordInfo {
  Word word;
  char32_t ch = 0;  // for Word::Char
};

// Built once, on first call, as a function-local static; the keys view string literals, so they
// stay valid for the program's life.
const std::unordered_map<std::string_view, WordInfo>& Words() {
  static const std::unordered_map<std::string_view, WordInfo> words = [] {
    std::unordered_map<std::string_view, WordInfo> w = {
        {"par", {Word::Par}}, {"line", {Word::Line}}, {"tab", {Word::Tab}}, {"cell", {Word::Cell}},
        {"nestcell", {Word::Cell}}, {"row", {Word::Row}}, {"nestrow", {Word::Row}}, {"page", {Word::Page}},
        {"sect", {Word::Page}}, {"pard", {Word::Pard}}, {"plain", {Word::Plain}},
        {"b", {Word::Bold}}, {"i", {Word::Italic}}, {"ul", {Word::Underline}}, {"uld", {Word::Underline}},
        {"uldb", {Word::Underline}}, {"uldash", {Word::Underline}}, {"ulth", {Word::Underline}},
        {"ulw", {Word::Underline}}, {"ulwave", {Word::Underline}}, {"ulnone", {Word::UnderlineNone}},
        {"strike", {Word::Strike}}, {"striked", {Word::Strike}}, {"v", {Word::Hidden}},
        {"fs", {Word::FontSize}}, {"cf", {Word::Color}}, {"f", {Word::Font}}, {"deff", {Word::DefaultFont}},
        {"ansicpg", {Word::AnsiCodePage}}, {"ansi", {Word::Ansi}}, {"mac", {Word::Mac}}, {"pc", {Word::Pc}},
        {"pca", {Word::Pca}}, {"uc", {Word::Uc}}, {"u", {Word::Unicode}}, {"bin", {Word::Bin}},
        {"ql", {Word::AlignLeft}}, {"qc", {Word::AlignCenter}}, {"qr", {Word::AlignRight}},
        {"qj", {Word::AlignJustify}}, {"sb", {Word::SpaceBefore}}, {"sa", {Word::SpaceAfter}}, {"fonttbl", {Word::FontTable}}, {"colortbl", {Word::ColorTable}},
        {"fcharset", {Word::FontCharset}}, {"red", {Word::Red}}, {"green", {Word::Green}}, {"blue", {Word::Blue}},
        {"emdash", {Word::Char, 0x2014}}, {"endash", {Word::Char, 0x2013}}, {"bullet", {Word::Char, 0x2022}},
        {"lquote", {Word::Char, 0x2018}}, {"rquote", {Word::Char, 0x2019}},
        {"ldblquote", {Word::Char, 0x201C}}, {"rdblquote", {Word::Char, 0x201D}},
        {"emspace", {Word::Char, 0x2003}}, {"enspace", {Word::Char, 0x2002}},
        {"qmspace", {Word::Char, 0x2005}}, {"zwj", {Word::Char, 0x200D}}, {"zwnj", {Word::Char, 0x200C}},
    };
    // Destinations whose content is not part of the text.
    for (std::string_view d : {"stylesheet", "info", "pict", "shppict", "nonshppict", "shp", "object", "objdata",
                               "header", "headerl", "headerr", "headerf", "footer", "footerl", "footerr",
                               "footerf", "footnote", "annotation", "filetbl", "revtbl", "listtable",
                               "listoverridetable", "rsidtbl", "generator", "xmlnstbl", "themedata",
                               "colorschememapping", "datastore", "latentstyles", "pntxta", "pntxtb",
                               "template", "docvar", "userprops", "comment", "fldinst", "bkmkstart",
                               "bkmkend", "txe", "xe", "tc"})
      w.emplace(d, WordInfo{Word::SkipDest});
    return w;
  }();
  return words;
}

// ASCII only, independent of locale, as RTF control words are.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// -1 marks a character that is not a hexadecimal digit.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// codePage stays 0 when the entry had no "\fcharset" or an unknown one.
struct FontEntry {
  std::string name;
  int codePage = 0;
};

// Holds a view of the input, which must outlive Read; Read moves the document out, so each Reader
// reads once.
class Reader {
public:
  Reader(std::string_view in, const TQELRtfLimits& limits) : in_(in), limits_(limits) {}

  // The loop ends at the end of input, at a limit, or when the outermost group closes.
  TQELRtfDocument Read() {
    doc_.IsRtf = true;
    while (pos_ < in_.size() && !stopped_ && !ended_) Step();
    Flush();
    // Append clears a dangling high surrogate before its empty-text check, so this emits U+FFFD
    // for it.
    if (highSurrogate_) Append("");
    // An unfinished last paragraph is kept only when it holds text.
    if (!para_.Runs.empty()) EndParagraph();
    return std::move(doc_);
  }

private:
  void Step() {
    const char c = in_[pos_];
    if (c == '{') {
      ++pos_;
      Flush();
      skip_ = 0;
      // Past MaxDepth no state is pushed; overflow_ counts the extra groups, and their content is
      // ignored until their closing braces.
      if (overflow_ > 0 || stack_.size() >= std::size_t(limits_.MaxDepth)) {
        ++overflow_;
        return;
      }
      stack_.push_back(cur_);
      return;
    }
    if (c == '}') {
      ++pos_;
      Flush();
      skip_ = 0;
      if (overflow_ > 0) {
        --overflow_;
        return;
      }
      // A font entry without its ';' ends when its group closes.
      if (cur_.dest == Dest::FontTable) EndFontEntry();
      // A stray '}' with no group open ends reading.
      if (stack_.empty()) {
        ended_ = true;
        return;
      }
      cur_ = stack_.back();
      stack_.pop_back();
      // The restored state may differ from the one the cached format was made from.
      formatDirty_ = true;
      // The document's own group ended: what follows is not part of it.
      if (stack_.empty()) ended_ = true;
      return;
    }
    if (c == '\\') {
      ControlWord();
      return;
    }
    // Line breaks in the source are not text; only "\par", similar words or a backslash before a
    // newline end a paragraph.
    if (c == '\r' || c == '\n') {
      ++pos_;
      return;
    }
    if (overflow_ > 0) {
      ++pos_;
      return;
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      ++pos_;
      Byte(static_cast<unsigned char>(c));
      return;
    }
    // A stretch of plain characters.
    Flush();
    // Scans to the next character that needs its own handling.
    std::size_t end = pos_;
    while (end < in_.size()) {
      const char d = in_[end];
      if (d == '{' || d == '}' || d == '\\' || d == '\r' || d == '\n' || static_cast<unsigned char>(d) >= 0x80) break;
      ++end;
    }
    std::string_view text = in_.substr(pos_, end - pos_);
    pos_ = end;
    if (skip_ > 0) {
      const std::size_t n = std::min<std::size_t>(skip_, text.size());
      skip_ -= int(n);
      text.remove_prefix(n);
    }
    if (!text.empty()) Text(text);
  }

  // Plain text in the current destination.
  void Text(std::string_view text) {
    switch (cur_.dest) {
      case Dest::Text: {
        // Control characters other than tab are dropped.
        std::string clean;
        clean.reserve(text.size());
        for (char ch : text)
          if (ch == '\t' || static_cast<unsigned char>(ch) >= 0x20) clean.push_back(ch);
        Append(clean);
        return;
      }
      case Dest::FontTable:
        // Name characters count only after a "\fN" opened an entry, up to 256 bytes; ';' closes
        // the entry.
        for (char ch : text) {
          if (ch == ';') EndFontEntry();
          else if (fontEntry_ >= 0 && fontName_.size() < 256) fontName_.push_back(ch);
        }
        return;
      case Dest::ColorTable:
        // Each ';' closes one colour; an entry with no component word is stored empty, meaning the
        // automatic colour, and other characters are ignored.
        for (char ch : text)
          if (ch == ';') {
            colors_.push_back(colorSeen_ ? std::optional<std::uint32_t>(rgb_) : std::nullopt);
            colorSeen_ = false;
            rgb_ = 0;
          }
        return;
      case Dest::Skip: return;
    }
  }

  // A byte of a code page ("\'hh" or raw); consecutive ones decode together.
  void Byte(unsigned char b) {
    if (skip_ > 0) {
      --skip_;
      return;
    }
    if (cur_.dest == Dest::FontTable) {
      if (fontEntry_ >= 0 && fontName_.size() < 256) fontName_.push_back(char(b));
      return;
    }
    if (cur_.dest != Dest::Text) return;
    const int cp = CurrentCodePage();
    // Bytes of different code pages are never decoded together.
    if (!pending_.empty() && pendingCodePage_ != cp) Flush();
    pendingCodePage_ = cp;
    pending_.push_back(char(b));
  }

  void Flush() {
    if (pending_.empty()) return;
    std::string bytes;
    bytes.swap(pending_);
    // Swapping first leaves pending_ empty before Append runs.
    Append(TEncoding::CodePage(pendingCodePage_).DecodeLenient(bytes));
  }

  // The font in effect (-1 meaning the default font) decides the code page when it has one.
  int CurrentCodePage() const {
    const auto f = fonts_.find(cur_.font >= 0 ? cur_.font : defaultFont_);
    if (f != fonts_.end() && f->second.codePage != 0) return f->second.codePage;
    return ansiCodePage_;
  }

  void AppendCodePoint(char32_t cp) {
    std::string s;
    AppendUtf8(s, cp);
    Append(s);
  }

  // A high surrogate waiting for its low half becomes U+FFFD before any other text.
  void Append(std::string_view text) {
    if (highSurrogate_) {  // a high surrogate without its low half
      highSurrogate_ = 0;
      Append("\xEF\xBF\xBD");
    }
    if (text.empty() || cur_.dest != Dest::Text || cur_.hidden || stopped_) return;
    // The whole chunk is dropped when it would pass MaxText: with MaxText 10, 8 bytes kept and 3
    // more arriving, reading stops at 8.
    if (textSize_ + text.size() > limits_.MaxText) {
      Stop();
      return;
    }
    textSize_ += text.size();
    // The format is rebuilt only after a state change, and a new run starts only when it differs
    // from the last run's.
    if (formatDirty_) {
      format_ = MakeFormat();
      formatDirty_ = false;
    }
    if (para_.Runs.empty() || !(para_.Runs.back().Format == format_)) para_.Runs.push_back({std::string(), format_});
    para_.Runs.back().Text.append(text);
  }

  TQELRtfFormat MakeFormat() const {
    TQELRtfFormat f;
    f.Bold = cur_.bold;
    f.Italic = cur_.italic;
    f.Underline = cur_.underline;
    f.Strike = cur_.strike;
    f.FontSize = cur_.halfPoints / 2.0;
    // A colour counts only when its index is above 0, inside the table and the entry had
    // components.
    if (cur_.color > 0 && std::size_t(cur_.color) < colors_.size() && colors_[cur_.color]) {
      f.HasColor = true;
      f.Color = *colors_[cur_.color];
    }
    const auto font = fonts_.find(cur_.font >= 0 ? cur_.font : defaultFont_);
    if (font != fonts_.end()) f.FontName = font->second.name;
    return f;
  }

  // Alignment and spacing are taken from the state at the break, not where the paragraph began;
  // empty paragraphs, as from "\par\par", are kept.
  void EndParagraph() {
    Flush();
    if (stopped_) return;
    // When the limit is reached the paragraph in hand is lost and reading stops.
    if (doc_.Paragraphs.size() >= limits_.MaxParagraphs) {
      Stop();
      return;
    }
    para_.Alignment = cur_.align;
    para_.SpaceBefore = cur_.spaceBefore;
    para_.SpaceAfter = cur_.spaceAfter;
    doc_.Paragraphs.push_back(std::move(para_));
    para_ = {};
  }

  void Stop() {
    doc_.Truncated = true;
    stopped_ = true;
  }

  // Trims spaces and ';' from the name and decodes it in the font's own code page, or the ANSI
  // one. Below 4096 fonts a repeated number replaces its entry; once 4096 are held, nothing is
  // stored or replaced.
  void EndFontEntry() {
    if (fontEntry_ < 0) return;
    std::string name = fontName_;
    while (!name.empty() && (name.back() == ' ' || name.back() == ';')) name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    const int cp = fontCodePage_ ? fontCodePage_ : ansiCodePage_;
    if (fonts_.size() < 4096) fonts_[fontEntry_] = {TEncoding::CodePage(cp).DecodeLenient(name), fontCodePage_};
    fontEntry_ = -1;
    fontName_.clear();
    fontCodePage_ = 0;
    formatDirty_ = true;
  }

  // "\" at pos_: a control symbol or a control word with its parameter.
  void ControlWord() {
    ++pos_;
    // A backslash at the very end of input is ignored.
    if (pos_ >= in_.size()) return;
    const char c = in_[pos_];
    if (!IsLetter(c)) {
      ++pos_;
      if (c == '\'') {
        // "\'" needs two hexadecimal digits; otherwise the escape is dropped and what follows is
        // read as ordinary text.
        int hi = pos_ < in_.size() ? HexValue(in_[pos_]) : -1;
        int lo = pos_ + 1 < in_.size() ? HexValue(in_[pos_ + 1]) : -1;
        if (hi < 0 || lo < 0) return;  // damaged escape: dropped
        pos_ += 2;
        if (overflow_ == 0) Byte(static_cast<unsigned char>(hi * 16 + lo));
        return;
      }
      Flush();
      if (overflow_ > 0) return;
      if (skip_ > 0 && c != '*') {
        --skip_;
        return;
      }
      switch (c) {
        // Escaped braces and backslashes go through Text, so they follow the current destination.
        case '\\': case '{': case '}': Text(std::string_view(&c, 1)); return;
        case '~': AppendCodePoint(0xA0); return;
        case '_': AppendCodePoint(0x2011); return;
        // Everything after "\*" in the group is ignored, known words included, since Apply returns
        // early in Skip.
        case '*': cur_.dest = Dest::Skip; return;
        case '\r': case '\n': if (cur_.dest == Dest::Text) EndParagraph(); return;
        case '\t': Append("\t"); return;
        default: return;  // "\-", "\:", "\|" and unknown symbols
      }
    }
    // A name is matched by its first 32 letters; the rest of an overlong word is consumed.
    const std::size_t start = pos_;
    while (pos_ < in_.size() && IsLetter(in_[pos_]) && pos_ - start < 32) ++pos_;
    const std::string_view name = in_.substr(start, pos_ - start);
    while (pos_ < in_.size() && IsLetter(in_[pos_])) ++pos_;  // an overlong word is cut off
    bool hasParam = false;
    bool negative = false;
    long long param = 0;
    // '-' is a sign only when a digit follows.
    if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && IsDigit(in_[pos_ + 1])) {
      negative = true;
      ++pos_;
    }
    // Digits past the tenth are consumed but ignored, and the value is capped before the sign:
    // "\fs99999999999" gives 2147483647.
    for (int digits = 0; pos_ < in_.size() && IsDigit(in_[pos_]); ++pos_, ++digits)
      if (digits < 10) {
        param = param * 10 + (in_[pos_] - '0');
        hasParam = true;
      }
    if (param > 2147483647LL) param = 2147483647LL;
    if (negative) param = -param;
    // One space after a control word is its delimiter, not text.
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
    Flush();
    if (overflow_ > 0) return;
    const auto found = Words().find(name);
    // An unknown word still uses up one fallback character.
    if (found == Words().end()) {
      if (skip_ > 0) --skip_;
      return;
    }
    const WordInfo info = found->second;
    // "\bin" skips its byte count in any destination, before fallback counting, and never past the
    // input end; a missing or negative count skips nothing.
    if (info.word == Word::Bin) {
      const std::size_t n = param > 0 ? std::size_t(param) : 0;
      pos_ += std::min(n, in_.size() - pos_);
      return;
    }
    if (skip_ > 0) {
      --skip_;
      return;
    }
    Apply(info, hasParam, int(param));
  }

  void Apply(const WordInfo& info, bool hasParam, int param) {
    // Toggles are on without a parameter or with a nonzero one, so "\b" sets bold and "\b0" clears
    // it.
    const bool on = !hasParam || param != 0;
    GroupState& s = cur_;
    // Words of the tables, in their own destinations.
    if (s.dest == Dest::FontTable) {
      if (info.word == Word::Font) {
        EndFontEntry();
        fontEntry_ = param < 0 ? 0 : param;
      } else if (info.word == Word::FontCharset) {
        fontCodePage_ = qeRtfCharsetCodePage(param);
      } else if (info.word == Word::SkipDest) {
        s.dest = Dest::Skip;
      }
      return;
    }
    if (s.dest == Dest::ColorTable) {
      // Components are clamped to 0..255 and packed as 0xRRGGBB: "\red255\green128\blue0" gives
      // 0xFF8000.
      const std::uint32_t v = std::uint32_t(std::clamp(param, 0, 255));
      if (info.word == Word::Red) rgb_ = (rgb_ & 0x00FFFF) | (v << 16);
      else if (info.word == Word::Green) rgb_ = (rgb_ & 0xFF00FF) | (v << 8);
      else if (info.word == Word::Blue) rgb_ = (rgb_ & 0xFFFF00) | v;
      else return;
      colorSeen_ = true;
      return;
    }
    if (s.dest == Dest::Skip) return;
    formatDirty_ = true;
    switch (info.word) {
      // "\row", "\page" and "\sect" end a paragraph as "\par" does.
      case Word::Par: case Word::Row: case Word::Page: EndParagraph(); return;
      case Word::Line: Append("\n"); return;
      case Word::Tab: case Word::Cell: Append("\t"); return;
      case Word::Char: AppendCodePoint(info.ch); return;
      case Word::Pard:
        s.align = TQELRtfAlignment::Left;
        s.spaceBefore = s.spaceAfter = 0;
        return;
      case Word::SpaceBefore: s.spaceBefore = std::clamp(param, 0, 31680); return;
      case Word::SpaceAfter: s.spaceAfter = std::clamp(param, 0, 31680); return;
      case Word::Plain:
        s.bold = s.italic = s.underline = s.strike = s.hidden = false;
        s.halfPoints = 24;
        s.color = 0;
        s.font = -1;
        return;
      case Word::Bold: s.bold = on; return;
      case Word::Italic: s.italic = on; return;
      case Word::Underline: s.underline = on; return;
      case Word::UnderlineNone: s.underline = false; return;
      case Word::Strike: s.strike = on; return;
      case Word::Hidden: s.hidden = on; return;
      // A zero, missing or out-of-range size falls back to 24.
      case Word::FontSize: s.halfPoints = hasParam && param > 0 && param <= 3276 ? param : 24; return;
      case Word::Color: s.color = std::max(param, 0); return;
      case Word::Font: s.font = std::max(param, 0); return;
      case Word::DefaultFont: defaultFont_ = std::max(param, 0); return;
      case Word::AnsiCodePage: if (param > 0) ansiCodePage_ = param; return;
      case Word::Ansi: ansiCodePage_ = 1252; return;
      case Word::Mac: ansiCodePage_ = 10000; return;
      case Word::Pc: ansiCodePage_ = 437; return;
      case Word::Pca: ansiCodePage_ = 850; return;
      case Word::Uc: s.uc = std::clamp(param, 0, 16); return;
      case Word::Unicode: Unicode(param); return;
      case Word::AlignLeft: s.align = TQELRtfAlignment::Left; return;
      case Word::AlignCenter: s.align = TQELRtfAlignment::Center; return;
      case Word::AlignRight: s.align = TQELRtfAlignment::Right; return;
      case Word::AlignJustify: s.align = TQELRtfAlignment::Justify; return;
      // A second font table adds to the fonts already read, whereas a colour table replaces the
      // earlier one.
      case Word::FontTable: s.dest = Dest::FontTable; fontEntry_ = -1; fontName_.clear(); return;
      case Word::ColorTable:
        s.dest = Dest::ColorTable;
        colors_.clear();
        colorSeen_ = false;
        rgb_ = 0;
        return;
      case Word::SkipDest: s.dest = Dest::Skip; return;
      default: return;
    }
  }

  void Unicode(int param) {
    // A UTF-16 code unit, written signed above 32767.
    const int unit = param < 0 ? param + 65536 : param;
    char32_t cp = unit < 0 || unit > 0xFFFF ? 0xFFFD : char32_t(unit);
    const char16_t high = highSurrogate_;
    highSurrogate_ = 0;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (high) AppendCodePoint(0xFFFD);
      highSurrogate_ = char16_t(cp);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      AppendCodePoint(high ? 0x10000 + ((char32_t(high) - 0xD800) << 10) + (cp - 0xDC00) : 0xFFFD);
    } else {
      if (high) AppendCodePoint(0xFFFD);
      if (cp == 0) cp = 0xFFFD;
      if (cp >= 0x20 || cp == '\t') AppendCodePoint(cp);
    }
    // The fallback is skipped even when the character itself was dropped.
    skip_ = cur_.uc;
  }

  std::string_view in_;
  TQELRtfLimits limits_;
  std::size_t pos_ = 0;
  TQELRtfDocument doc_;
  TQELRtfParagraph para_;
  std::size_t textSize_ = 0;
  bool stopped_ = false;  // a limit was reached
  bool ended_ = false;    // the document's group closed

  std::vector<GroupState> stack_;
  GroupState cur_;
  int overflow_ = 0;  // groups open beyond the nesting limit
  int skip_ = 0;      // fallback characters of "\u" still to skip

  bool formatDirty_ = true;
  TQELRtfFormat format_;

  // Changed by "\ansicpg", "\ansi", "\mac", "\pc" and "\pca".
  int ansiCodePage_ = 1252;
  int defaultFont_ = 0;
  std::map<int, FontEntry> fonts_;
  // -1 while no font entry is being read.
  int fontEntry_ = -1;
  int fontCodePage_ = 0;
  std::string fontName_;
  // Indexed by colour number; an empty entry is the automatic colour.
  std::vector<std::optional<std::uint32_t>> colors_;
  bool colorSeen_ = false;
  std::uint32_t rgb_ = 0;

  std::string pending_;
  int pendingCodePage_ = 1252;
  // 0 when no high surrogate is waiting.
  char16_t highSurrogate_ = 0;
};

TQELRtfDocument ReadPlainText(std::string_view bytes, const TQELRtfLimits& limits) {
  TQELRtfDocument doc;
  TEncoding detected;
  // The detected encoding is not used further.
  std::string text = DecodeText(bytes, detected);
  if (text.size() > limits.MaxText) {
    text.resize(limits.MaxText);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
    doc.Truncated = true;
  }
  std::size_t start = 0;
  // Runs to i == size to close the last line; CR LF counts as one break, a lone CR or LF as one
  // each. "a\r\nb" gives "a" and "b", "a\n" gives only "a", and empty text gives no paragraphs.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
    if (doc.Paragraphs.size() >= limits.MaxParagraphs) {
      doc.Truncated = true;
      break;
    }
    TQELRtfParagraph p;
    // Plain text runs carry the default format.
    if (i > start) p.Runs.push_back({text.substr(start, i - start), {}});
    // A final line without its own end adds a paragraph only when it has text.
    if (i < text.size() || i > start) doc.Paragraphs.push_back(std::move(p));
    if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  return doc;
}

}  // namespace

TQELRtfDocument qeReadRtf(std::string_view bytes, const TQELRtfLimits& limits) {
  // The prefix test is exact and case-sensitive, so a byte order mark or leading whitespace sends
  // RTF to the plain text reader.
  if (bytes.substr(0, 5) != "{\\rtf") return ReadPlainText(bytes, limits);
  return Reader(bytes, limits).Read();
}
