/*
 * Computes the CRC-32 with eight byte tables built at compile time, and MD5 through an OpenSSL
 * digest context owned by each MD5 object. Crc32Update keeps no state of its own, so TQELHashCRC32
 * only carries the running value between calls. An MD5 object is fed with Update and finished with
 * HexDigest, which restarts it for new input.
 */
#include "QEL.Hashes.h"

#include <array>

#include <openssl/evp.h>

#include "QEL.SysUtils.h"

namespace {

constexpr std::uint32_t kPolynomial = 0x04C11DB7u;
constexpr int kSlices = 8;

using Tables = std::array<std::array<std::uint32_t, 256>, kSlices>;

// Table 0 is the classic byte table; table k advances a byte's contribution
// by k further zero bytes, so eight bytes are folded in with eight lookups.
constexpr Tables MakeTables() {
  Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    // The byte sits in the top eight bits because the CRC is processed most significant bit first;
    // the eight shift-and-reduce steps give its remainder.
    std::uint32_t c = i << 24;
    for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ kPolynomial : (c << 1);
    t[0][i] = c;
  }
  for (int k = 1; k < kSlices; ++k)
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t prev = t[k - 1][i];
      t[k][i] = (prev << 8) ^ t[0][prev >> 24];
    }
  return t;
}

constexpr Tables kTables = MakeTables();

inline std::uint32_t LoadBE32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}

}  // namespace

std::uint32_t TQELHashCRC32::Crc32Update(std::uint32_t crc, const void* data, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  const auto& t = kTables;
  while (count >= 8) {
    // Bytes are read big-endian so byte 0 meets the CRC's top byte; it has seven bytes after it in
    // the block, hence table 7. With 13 bytes this loop runs once and the byte loop after it five
    // times.
    std::uint32_t one = crc ^ LoadBE32(p);
    std::uint32_t two = LoadBE32(p + 4);
    crc = t[7][one >> 24] ^ t[6][(one >> 16) & 0xFF] ^ t[5][(one >> 8) & 0xFF] ^ t[4][one & 0xFF] ^
          t[3][two >> 24] ^ t[2][(two >> 16) & 0xFF] ^ t[1][(two >> 8) & 0xFF] ^ t[0][two & 0xFF];
    p += 8;
    count -= 8;
  }
  while (count--) crc = t[0][(crc >> 24) ^ *p++] ^ (crc << 8);
  return crc;
}

// ---------------------------------------------------------------------------
// MD5

TQELHashMD5::TQELHashMD5() : ctx_(EVP_MD_CTX_new()) {
  // A throwing constructor never reaches the destructor, so the context is freed here; freeing a
  // null context does nothing.
  if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    throw Exception("MD5 is not available");
  }
}

TQELHashMD5::~TQELHashMD5() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void TQELHashMD5::Update(const void* data, std::size_t count) {
  if (count > 0) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, count);
}

std::string TQELHashMD5::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  auto* ctx = static_cast<EVP_MD_CTX*>(ctx_);
  EVP_DigestFinal_ex(ctx, digest, &size);
  // Restarting the context lets the same object hash a new input.
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

std::string TQELHashMD5::HexDigestOf(const void* data, std::size_t count) {
  TQELHashMD5 md5;
  md5.Update(data, count);
  return md5.HexDigest();
}
