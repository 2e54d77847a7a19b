/*
 * Converts between UTF-8 and the file encodings that TEncoding describes. UTF-16 in either byte
 * order is handled by hand, and UTF-8 is validated and copied. Code pages go through ICU
 * converters, opened on each call by name or by Windows number, with Windows-1252 as the last
 * resort. Strict calls stop at the first unmapped byte or character; lenient decoding and the
 * second pass of encoding substitute instead. DecodeText and EncodeText combine these with
 * byte-order-mark detection and the process-wide ANSI code page to load and save whole files, and
 * ReadFileBytes and WriteFileBytes move those images to and from disk.
 */
#include "QEL.Encoding.h"

#include <atomic>
#include <memory>

#include <unicode/ucnv.h>

#include "Platform.h"
#include "QEL.SysUtils.h"
#include "QEL.Text.h"

// Zero means unset. The value is atomic, so any thread may read or replace it.
static std::atomic<int> g_defaultAnsiCodePage{0};

// A negative number is stored as 0, which means back to the system default.
void SetDefaultAnsiCodePage(int codePage) { g_defaultAnsiCodePage = codePage < 0 ? 0 : codePage; }
int GetDefaultAnsiCodePage() { return g_defaultAnsiCodePage; }
// Resolves 0 at call time: with nothing set it gives 1252, and after SetDefaultAnsiCodePage(1251)
// it gives 1251.
int EffectiveAnsiCodePage() {
  int cp = g_defaultAnsiCodePage;
  return cp == 0 ? 1252 : cp;
}

namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// Returns null on any ICU error and closes a converter that ICU may have allocated anyway; warning
// codes still count as success.
ConverterPtr OpenConverter(const std::string& name) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(name.c_str(), &err);
  if (U_FAILURE(err)) {
    if (c) ucnv_close(c);
    return nullptr;
  }
  return ConverterPtr(c);
}

// The converter of a Windows code page number, tried under its usual aliases.
ConverterPtr OpenCodePage(int cp) {
  // For 1251 this tries "windows-1251", then "cp1251", then "ibm-1251", and the first one that
  // opens wins.
  for (const char* prefix : {"windows-", "cp", "ibm-"}) {
    auto c = OpenConverter(prefix + std::to_string(cp));
    if (c) return c;
  }
  return nullptr;
}

// Low byte first: U+00E9 becomes E9 00.
std::string Utf16LEBytes(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char16_t c : s) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// Pairs bytes into 16-bit units, and the loop bound drops an odd trailing byte. The flag only
// swaps which byte of a pair is the low one, so 00 41 reads as U+0041 big-endian and U+4100
// little-endian.
std::u16string Utf16FromBytes(std::string_view b, bool bigEndian) {
  std::u16string out;
  out.reserve(b.size() / 2);
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    auto lo = static_cast<unsigned char>(b[bigEndian ? i + 1 : i]);
    auto hi = static_cast<unsigned char>(b[bigEndian ? i : i + 1]);
    out.push_back(static_cast<char16_t>(lo | (hi << 8)));
  }
  return out;
}

// Tries the named converter first, then the code page number, then 1252. An unknown converter name
// or code page therefore converts as 1252, and the result is null only when even 1252 cannot be
// opened.
ConverterPtr OpenFor(int cp, const std::string& converter) {
  ConverterPtr conv;
  if (!converter.empty()) conv = OpenConverter(converter);
  if (!conv && cp > 0) conv = OpenCodePage(cp);
  if (!conv) conv = OpenCodePage(1252);
  return conv;
}

// Fills utf8 only on success. Strict mode installs ICU's stop callback, so an unmapped byte fails
// the whole call instead of becoming a substitute.
bool CodePageDecode(int cp, const std::string& converter, std::string_view bytes, std::string& utf8, bool strict) {
  auto conv = OpenFor(cp, converter);
  if (!conv) return false;
  UErrorCode err = U_ZERO_ERROR;
  if (strict) {
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) return false;
  }
  // The first buffer guesses two units per byte plus two. On overflow ICU returns the needed
  // length in n, and the conversion is repeated with n + 1 units.
  std::u16string buf(bytes.size() * 2 + 2, u'\0');
  err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(conv.get(), reinterpret_cast<UChar*>(buf.data()), static_cast<int32_t>(buf.size()),
                            bytes.data(), static_cast<int32_t>(bytes.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    buf.assign(static_cast<size_t>(n) + 1, u'\0');
    err = U_ZERO_ERROR;
    n = ucnv_toUChars(conv.get(), reinterpret_cast<UChar*>(buf.data()), static_cast<int32_t>(buf.size()),
                      bytes.data(), static_cast<int32_t>(bytes.size()), &err);
  }
  if (U_FAILURE(err)) return false;
  buf.resize(static_cast<size_t>(n));
  utf8 = Utf16ToUtf8(buf);
  return true;
}

// Returns true only when a strict pass maps every character. Otherwise bytes holds the result of a
// second, substituting pass and the result is false, so callers can tell that text was lost.
bool CodePageEncode(int cp, const std::string& converter, std::string_view utf8, std::string& bytes) {
  auto conv = OpenFor(cp, converter);
  std::u16string src = Utf8ToUtf16(utf8);
  if (!conv) {  // no converter at all: keep ASCII, substitute the rest
    bytes.clear();
    for (char16_t c : src) bytes.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return false;
  }
  auto run = [&](bool strict, std::string& out) {
    UErrorCode err = U_ZERO_ERROR;
    if (strict) ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    else ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
    // Clears converter state left by an earlier pass before converting again.
    ucnv_reset(conv.get());
    out.assign(src.size() * 4 + 8, '\0');
    err = U_ZERO_ERROR;
    int32_t n = ucnv_fromUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()),
                                reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n) + 1, '\0');
      err = U_ZERO_ERROR;
      ucnv_reset(conv.get());
      n = ucnv_fromUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()),
                          reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), &err);
    }
    if (U_FAILURE(err)) return false;
    out.resize(static_cast<size_t>(n));
    return true;
  };
  if (run(true, bytes)) return true;
  run(false, bytes);
  return false;
}

}  // namespace

// 0 resolves to the current ANSI code page, and 65001, 1200 and 1201 map to the Unicode kinds, so
// encodings made either way compare equal. With nothing set, CodePage(0) yields the code page kind
// with number 1252.
TEncoding TEncoding::CodePage(int codePage) {
  if (codePage == 0) codePage = EffectiveAnsiCodePage();
  if (codePage == 65001) return UTF8NoMark();
  if (codePage == 1200) return Unicode();
  if (codePage == 1201) return BigEndianUnicode();
  return TEncoding(Kind::CodePage, codePage);
}

// Unicode names are matched by an ASCII case-insensitive comparison; any other name of 1 to 64
// characters is passed to ICU.
bool TEncoding::FromName(std::string_view name, TEncoding& result) {
  if (SameTextAscii(name, "utf-8") || SameTextAscii(name, "utf8")) {
    result = UTF8NoMark();
    return true;
  }
  if (SameTextAscii(name, "utf-16") || SameTextAscii(name, "utf-16le")) {
    result = Unicode();
    return true;
  }
  if (SameTextAscii(name, "utf-16be")) {
    result = BigEndianUnicode();
    return true;
  }
  if (name.empty() || name.size() > 64) return false;
  std::string n(name);
  auto conv = OpenConverter(n);
  if (!conv) return false;
  // Map the converter back to a Windows code page number through its aliases.
  UErrorCode err = U_ZERO_ERROR;
  const char* cname = ucnv_getName(conv.get(), &err);
  if (U_FAILURE(err)) return false;
  // A failed alias count leaves count at 0, so the loops are skipped and the converter is kept by
  // name.
  uint16_t count = ucnv_countAliases(cname, &err);
  if (U_FAILURE(err)) count = 0;
  // Prefer the Windows number ("windows-1251" over "ibm-5347").
  for (std::string_view prefix : {"windows-", "cp", "ibm-"}) {
    for (uint16_t i = 0; i < count; ++i) {
      UErrorCode e1 = U_ZERO_ERROR;
      const char* alias = ucnv_getAlias(cname, i, &e1);
      if (U_FAILURE(e1) || !alias) continue;
      std::string_view a(alias);
      int cp;
      // Accepts an alias only when it is the prefix followed by a positive integer, so
      // "windows-1251" gives 1251, while "cp-1" or "cp" alone is skipped.
      if (a.size() <= prefix.size() || !SameTextAscii(a.substr(0, prefix.size()), prefix) ||
          !TryStrToInt(a.substr(prefix.size()), cp) || cp <= 0)
        continue;
      // ICU's own converter for that number must be the same table.
      auto check = OpenCodePage(cp);
      UErrorCode e2 = U_ZERO_ERROR;
      const char* checkName = check ? ucnv_getName(check.get(), &e2) : nullptr;
      // Compares ICU canonical names, so a number is accepted only when OpenCodePage would reopen
      // this same converter; otherwise the search goes on.
      if (checkName && U_SUCCESS(e2) && std::string_view(checkName) == std::string_view(cname)) {
        result = CodePage(cp);
        return true;
      }
    }
  }
  // No Windows number for it: keep the converter itself.
  result = TEncoding(Kind::CodePage, 0);
  // Stored as the code page kind with number 0 plus the canonical name; Name returns that name,
  // and equality compares it.
  result.converter_ = cname;
  return true;
}

std::string TEncoding::Name() const {
  switch (kind_) {
    case Kind::Utf16LE: return "UTF-16LE";
    case Kind::Utf16BE: return "UTF-16BE";
    case Kind::Utf8:
    case Kind::Utf8NoMark: return "UTF-8";
    case Kind::CodePage: return converter_.empty() ? "windows-" + std::to_string(codePage_) : converter_;
  }
  return "UTF-8";
}

// UTF8NoMark and code pages write no mark, which is how text loaded without one is saved back
// without one.
std::string TEncoding::Preamble() const {
  switch (kind_) {
    case Kind::Utf16LE: return "\xFF\xFE";
    case Kind::Utf16BE: return "\xFE\xFF";
    case Kind::Utf8: return "\xEF\xBB\xBF";
    default: return {};
  }
}

// On false, utf8 is left unchanged.
bool TEncoding::Decode(std::string_view bytes, std::string& utf8) const {
  switch (kind_) {
    case Kind::Utf16LE:
    case Kind::Utf16BE: {
      auto u = Utf16FromBytes(bytes, kind_ == Kind::Utf16BE);
      // Unpaired surrogates are not text.
      for (size_t i = 0; i < u.size(); ++i) {
        char16_t c = u[i];
        // A high surrogate counts only when a low one follows it directly; the two are skipped
        // together.
        if (c >= 0xD800 && c <= 0xDBFF) {
          if (i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            ++i;
            continue;
          }
          return false;
        }
        if (c >= 0xDC00 && c <= 0xDFFF) return false;
      }
      utf8 = Utf16ToUtf8(u);
      return true;
    }
    case Kind::Utf8:
    case Kind::Utf8NoMark:
      if (!IsValidUtf8(bytes)) return false;
      utf8.assign(bytes);
      return true;
    case Kind::CodePage: return CodePageDecode(codePage_, converter_, bytes, utf8, true);
  }
  return false;
}

// Tries a full decode first. On failure, utf8 is cleared and refilled with the part that decodes,
// and the result is false even when that part is empty.
bool TEncoding::DecodePrefix(std::string_view bytes, std::string& utf8) const {
  if (Decode(bytes, utf8)) return true;
  utf8.clear();
  switch (kind_) {
    case Kind::Utf16LE:
    case Kind::Utf16BE: {
      auto u = Utf16FromBytes(bytes, kind_ == Kind::Utf16BE);
      size_t i = 0;
      // Stops at the first unpaired surrogate: units A, D800, B give i = 1 and the text "A".
      for (; i < u.size(); ++i) {
        char16_t c = u[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
          ++i;
          continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) break;
      }
      utf8 = Utf16ToUtf8(std::u16string_view(u).substr(0, i));
      return false;
    }
    case Kind::Utf8:
    case Kind::Utf8NoMark: {
      size_t pos = 0, good = 0;
      while (pos < bytes.size()) {
        size_t before = pos;
        char32_t cp = NextCodePoint(bytes, pos);
        // NextCodePoint yields U+FFFD both for bad bytes and for an encoded U+FFFD. Re-validating
        // the bytes it consumed tells the two apart, so a real U+FFFD is kept.
        if (cp == 0xFFFD && !IsValidUtf8(bytes.substr(before, pos - before))) break;
        good = pos;
      }
      utf8.assign(bytes.substr(0, good));
      return false;
    }
    case Kind::CodePage: {
      auto conv = OpenFor(codePage_, converter_);
      if (!conv) return false;
      UErrorCode err = U_ZERO_ERROR;
      ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
      std::u16string buf(bytes.size() + 1, u'\0');
      UChar* target = reinterpret_cast<UChar*>(buf.data());
      const char* source = bytes.data();
      err = U_ZERO_ERROR;
      // With the stop callback, ICU halts at the first unmapped byte; target then marks how many
      // units were written, and those units are the prefix.
      ucnv_toUnicode(conv.get(), &target, reinterpret_cast<UChar*>(buf.data()) + buf.size(), &source,
                     bytes.data() + bytes.size(), nullptr, true, &err);
      buf.resize(static_cast<size_t>(target - reinterpret_cast<UChar*>(buf.data())));
      utf8 = Utf16ToUtf8(buf);
      return false;
    }
  }
  return false;
}

std::string TEncoding::DecodeLenient(std::string_view bytes) const {
  std::string out;
  switch (kind_) {
    case Kind::Utf16LE:
    case Kind::Utf16BE:
      // Unpaired surrogates become U+FFFD; so does an odd trailing byte.
      out = Utf16ToUtf8(Utf16FromBytes(bytes, kind_ == Kind::Utf16BE));
      if (bytes.size() % 2 != 0) AppendUtf8(out, 0xFFFD);
      return out;
    case Kind::Utf8:
    case Kind::Utf8NoMark:
      // Valid input is returned unchanged; otherwise it is rebuilt by a round trip through UTF-16.
      if (IsValidUtf8(bytes)) return std::string(bytes);
      return Utf16ToUtf8(Utf8ToUtf16(bytes));
    case Kind::CodePage:
      // When even the substituting conversion fails, ASCII bytes are kept and every other byte
      // becomes one U+FFFD.
      if (!CodePageDecode(codePage_, converter_, bytes, out, false)) {
        for (unsigned char c : bytes) AppendUtf8(out, c < 0x80 ? c : 0xFFFD);
      }
      return out;
  }
  return out;
}

bool TEncoding::Encode(std::string_view utf8, std::string& bytes) const {
  switch (kind_) {
    case Kind::Utf16LE: bytes = Utf16LEBytes(Utf8ToUtf16(utf8)); return true;
    case Kind::Utf16BE: {
      // Built as little-endian and then swapped pair by pair: "A" gives 41 00, then 00 41.
      bytes = Utf16LEBytes(Utf8ToUtf16(utf8));
      for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
      return true;
    }
    case Kind::Utf8:
    case Kind::Utf8NoMark: bytes.assign(utf8); return true;
    case Kind::CodePage: return CodePageEncode(codePage_, converter_, utf8, bytes);
  }
  return false;
}

// When no mark is found, enc is left as it was and markLength is 0.
bool DetectByteOrderMark(std::string_view bytes, TEncoding& enc, size_t& markLength) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    enc = TEncoding::UTF8();
    markLength = 3;
    return true;
  }
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    enc = TEncoding::Unicode();
    markLength = 2;
    return true;
  }
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
    enc = TEncoding::BigEndianUnicode();
    markLength = 2;
    return true;
  }
  markLength = 0;
  return false;
}

std::string DecodeText(std::string_view bytes, TEncoding& detected, const TEncoding* fallback) {
  size_t mark = 0;
  std::string text;
  if (DetectByteOrderMark(bytes, detected, mark)) {
    // The mark says what the text is. Damage inside it (an unpaired surrogate,
    // a stray byte) becomes U+FFFD; reading the whole file as the ANSI code page
    // instead would garble every character and save it back in the wrong form.
    bytes.remove_prefix(mark);
    return detected.DecodeLenient(bytes);
  } else {
    if (IsValidUtf8(bytes)) {
      detected = TEncoding::UTF8NoMark();
      // Unmarked valid UTF-8 is returned byte for byte, and UTF8NoMark keeps a later save from
      // adding a mark.
      return std::string(bytes);
    }
    // A fallback that fails strict decoding is replaced by the ANSI code page below, so detected
    // never names an encoding that rejected the bytes.
    if (fallback) {
      detected = *fallback;
      if (detected.Decode(bytes, text)) return text;
    }
  }
  detected = TEncoding::ANSI();
  return detected.DecodeLenient(bytes);
}

// Unicode encodings never fail, so the UTF-8 path is reached only when a code page could not map
// some character; its substituted bytes are discarded.
std::string EncodeText(std::string_view utf8, const TEncoding& enc) {
  std::string body;
  if (enc.Encode(utf8, body)) return enc.Preamble() + body;
  TEncoding u8 = TEncoding::UTF8();
  u8.Encode(utf8, body);
  return u8.Preamble() + body;
}

// An empty name fails without touching the file system, and bytes is empty whenever the result is
// false.
bool ReadFileBytes(const std::string& fileName, std::string& bytes) {
  bytes.clear();
  if (fileName.empty()) return false;
  if (platform::ReadWholeFile(fileName, bytes)) return true;
  bytes.clear();  // a folder, or a read that failed half-way
  return false;
}

bool WriteFileBytes(const std::string& fileName, std::string_view bytes) {
  if (fileName.empty()) return false;
  platform::FileInfo info;
  // Directories are refused. A read-only file first has its attributes set to 0, and if that fails
  // the write fails. A file that does not yet exist skips both checks.
  if (platform::GetFileInfo(fileName, info)) {
    if (info.attributes & platform::attr::Directory) return false;
    if ((info.attributes & platform::attr::ReadOnly) && !platform::SetFileAttributes(fileName, 0)) return false;
  }
  // A new file renamed over the old one when complete: a full disk or a
  // killed process leaves the old text, never a cut one.
  platform::File file;
  if (!file.Open(fileName, platform::Access::Write, platform::Share::ReadWrite, true)) return false;
  std::int64_t size = static_cast<std::int64_t>(bytes.size());
  // True only when every byte was written and Commit succeeded; a short write skips Commit.
  return file.Write(bytes.data(), size) == size && file.Commit();
}
