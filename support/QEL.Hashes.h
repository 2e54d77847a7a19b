// Checksums of the library: the CRC-32 that guards setup packages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// CRC-32 with polynomial 0x04C11DB7, initial value 0, most significant bit
// first, no reflection and no final complement. The check value of the ASCII
// text "123456789" is 0x89A1897F. Update may be called block after block; the
// result is the same however the data is cut.
class TQELHashCRC32 {
public:
  void Reset() { crc_ = 0; }
  void Update(const void* data, std::size_t count) { crc_ = Crc32Update(crc_, data, count); }
  std::uint32_t Value() const { return crc_; }

  static std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t count);
  static std::uint32_t Crc32(const void* data, std::size_t count) { return Crc32Update(0, data, count); }

private:
  std::uint32_t crc_ = 0;
};

// MD5 (RFC 1321) through the system's cryptographic library. Update may be
// called block after block; HexDigest ends the computation and gives the 32
// lower-case hexadecimal digits (the object is then reset for a new input).
class TQELHashMD5 {
public:
  TQELHashMD5();
  ~TQELHashMD5();
  TQELHashMD5(const TQELHashMD5&) = delete;
  TQELHashMD5& operator=(const TQELHashMD5&) = delete;

  void Update(const void* data, std::size_t count);
  std::string HexDigest();

  static std::string HexDigestOf(const void* data, std::size_t count);

private:
  void* ctx_;
};
