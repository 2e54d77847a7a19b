/*
 * Builds the exception messages and implements the text helpers: a printf-like formatter that
 * reads its template one directive at a time and takes arguments in order, trimming of spaces and
 * control characters, and strict decimal parsing. Format turns each argument into a text or a
 * 64-bit integer before calling FormatV.
 */
#include "QEL.SysUtils.h"

#include "Platform.h"

#include <cerrno>
#include <charconv>
#include <cstring>

// The context line, with its CR LF, is added only when context is non-empty.
EOSError::EOSError(int code, const std::string& context)
    : Exception(Format("System Error.  Code: %d.\r\n%s%s", code, platform::ErrorMessage(code),
                       context.empty() ? std::string() : "\r\n" + context)),
      code_(code),
      context_(context) {}

EFOpenError::EFOpenError(const std::string& fileName, const std::string& reason)
    : Exception(Format("Cannot open file \"%s\". %s", fileName, reason)) {}

std::string FormatV(std::string_view fmt, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(fmt.size() + 16);
  auto next = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%' || i + 1 >= fmt.size()) {
      out += c;
      continue;
    }
    size_t j = i + 1;
    if (fmt[j] == '%') {
      out += '%';
      i = j;
      continue;
    }
    bool left = false, zero = false;
    while (j < fmt.size() && (fmt[j] == '-' || fmt[j] == '0')) {
      (fmt[j] == '-' ? left : zero) = true;
      ++j;
    }
    size_t width = 0;
    while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') width = width * 10 + size_t(fmt[j++] - '0');
    int precision = -1;
    if (j < fmt.size() && fmt[j] == '.') {
      precision = 0;
      ++j;
      while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') precision = precision * 10 + (fmt[j++] - '0');
    }
    // A directive cut off by the end of the template is copied raw, from its % on.
    if (j >= fmt.size()) {
      out.append(fmt.substr(i));
      break;
    }
    char conv = fmt[j];
    // An unknown conversion is copied literally with its flags and takes no argument, so later
    // directives still get their own.
    if (conv != 's' && conv != 'd' && conv != 'u' && conv != 'x' && conv != 'X') {
      out.append(fmt.substr(i, j - i + 1));
      i = j;
      continue;
    }
    std::string piece;
    const FormatArg* arg = next != args.end() ? &*next++ : nullptr;
    if (conv == 's') {
      // A number given for %s is written in decimal; a missing argument gives an empty text.
      // Precision truncates: %.2s of abc gives ab.
      if (arg && std::holds_alternative<std::string_view>(*arg)) piece = std::get<std::string_view>(*arg);
      else if (arg) piece = std::to_string(std::get<std::int64_t>(*arg));
      if (precision >= 0 && piece.size() > size_t(precision)) piece.resize(size_t(precision));
    } else {
      std::int64_t v = 0;
      if (arg && std::holds_alternative<std::int64_t>(*arg)) v = std::get<std::int64_t>(*arg);
      else if (arg) v = StrToIntDef(std::get<std::string_view>(*arg), 0);
      bool neg = false;
      std::uint64_t mag;
      if (conv == 'd' && v < 0) {
        neg = true;
        mag = std::uint64_t(0) - std::uint64_t(v);
      } else if (conv == 'd') {
        mag = std::uint64_t(v);
      } else {
        // So -1 printed with %x gives ffffffff.
        mag = std::uint64_t(std::uint32_t(v));  // %u and %x work on 32-bit values
        if (v < 0 && v < INT32_MIN) mag = std::uint64_t(v);
      }
      char buf[32];
      auto res = std::to_chars(buf, buf + sizeof buf, mag, conv == 'x' || conv == 'X' ? 16 : 10);
      std::string digits(buf, res.ptr);
      if (conv == 'X')
        for (auto& ch : digits) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      if (precision >= 0 && digits.size() < size_t(precision)) digits.insert(0, size_t(precision) - digits.size(), '0');
      // Zero padding applies only without '-' and without a precision, and counts the sign: %05d
      // of -42 gives -0042.
      if (zero && !left && precision < 0 && digits.size() + (neg ? 1 : 0) < width)
        digits.insert(0, width - digits.size() - (neg ? 1 : 0), '0');
      piece = (neg ? "-" : "") + digits;
    }
    // Width then pads with spaces on the side the '-' flag picks, and never truncates.
    if (piece.size() < width) {
      if (left) piece.append(width - piece.size(), ' ');
      else piece.insert(0, width - piece.size(), ' ');
    }
    out += piece;
    i = j;
  }
  return out;
}

std::string TrimLeft(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && static_cast<unsigned char>(s[b]) < 33) ++b;
  return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && static_cast<unsigned char>(s[e - 1]) < 33) --e;
  return std::string(s.substr(0, e));
}

std::string Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

bool TryStrToInt(std::string_view s, int& value) {
  if (s.empty()) return false;
  size_t start = (s[0] == '+') ? 1 : 0;
  // The + is skipped because from_chars rejects it; + alone and +- are refused here.
  if (start == 1 && (s.size() == 1 || s[1] == '-')) return false;
  int v = 0;
  auto res = std::from_chars(s.data() + start, s.data() + s.size(), v, 10);
  // Values outside int and trailing characters both fail, so StrToIntDef returns def for
  // 2147483648 or 12a.
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
  value = v;
  return true;
}

int StrToIntDef(std::string_view s, int def) {
  int v;
  return TryStrToInt(s, v) ? v : def;
}
