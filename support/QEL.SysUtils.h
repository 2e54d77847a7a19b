// Exceptions with finished messages, message formatting and small text helpers
// shared by every layer above platform/.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

// Base of every failure the program reports. The message is complete: handlers
// show it as it stands and never add to it.
class Exception : public std::exception {
public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

private:
  std::string message_;
};

// An operating-system failure: "System Error.  Code: %d.\r\n%s%s" with the
// system's description of the code and an optional context line (paths).
class EOSError : public Exception {
public:
  EOSError(int code, const std::string& context = std::string());
  int Code() const noexcept { return code_; }
  // What the error concerns as given: a file, "source -> target", or a
  // sentence.
  const std::string& Context() const noexcept { return context_; }

private:
  int code_;
  std::string context_;
};

// A file that could not be opened: "Cannot open file "%s". %s".
class EFOpenError : public Exception {
public:
  EFOpenError(const std::string& fileName, const std::string& reason);
};

// A quiet stop: raised to end an operation early (a search, a loop driven by
// callbacks); handlers that expect it end without reporting anything.
class EAbort : public Exception {
public:
  EAbort() : Exception("Operation aborted") {}
};

// One argument of Format: a text or a whole number.
using FormatArg = std::variant<std::string_view, std::int64_t>;

// Formats a message template in the printf dialect the program's texts use:
// %s (text), %d / %u (decimal), %x / %X (hexadecimal), %% and optional flags
// "-" and "0", a width and a precision ("%.2d" pads with zeros). A directive
// without a matching argument, or of the wrong kind, is written with an empty
// or converted value: formatting never throws.
std::string FormatV(std::string_view fmt, std::initializer_list<FormatArg> args);

template <typename... Args>
std::string Format(std::string_view fmt, const Args&... args) {
  auto conv = [](const auto& a) -> FormatArg {
    using T = std::decay_t<decltype(a)>;
    if constexpr (std::is_integral_v<T>) {
      return static_cast<std::int64_t>(a);
    } else if constexpr (std::is_enum_v<T>) {
      return static_cast<std::int64_t>(a);
    } else {
      return std::string_view(a);
    }
  };
  return FormatV(fmt, {conv(args)...});
}

// Removes characters with a code below 33 from both ends.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// Decimal (optionally signed) 32-bit integer; anything else gives def.
int StrToIntDef(std::string_view s, int def);
bool TryStrToInt(std::string_view s, int& value);

// A rectangle in the order the settings files store it.
struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const TRect&) const = default;
};
