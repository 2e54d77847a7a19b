/*
 * Checks the CRC-32 and MD5 helpers against fixed expected digests, both in one-shot calls and
 * when the input is fed through repeated Update calls on an object. For the CRC, a reference
 * computed inline in the test also covers random data at several offsets and lengths. The
 * piecewise checks require that Update accept pieces of any size and that Value or HexDigest cover
 * everything fed so far.
 */
#include "QEL.Hashes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

TEST(Crc32, KnownValues) {
  struct Case {
    std::string text;
    std::uint32_t crc;
  } cases[] = {
      {"", 0},
      {"123456789", 0x89A1897Fu},
      // The bodies of an empty package and of one holding a.txt = "abc".
      {std::string("\0\0\0\0\x04\0\0\0", 8), 0x7CF54C05u},
      {std::string("abc\x01\0\0\0\x05\0a\0.\0t\0x\0t\0\0\0\0\0\0\0\0\0\x03\0\0\0\0\0\0\0\x20\0\0\0", 39),
       0xC8CA27EEu},
  };
  // Failure messages print only the input length, since two of the inputs are binary and would not
  // print readably.
  for (const auto& c : cases)
    EXPECT_EQ(TQELHashCRC32::Crc32(c.text.data(), c.text.size()), c.crc) << c.text.size();
}

// The sliced path must agree with the plain bit-by-bit definition for every
// length and alignment, and however the data is cut into updates.
TEST(Crc32, MatchesBitwiseDefinitionAcrossCuts) {
  // The reference shifts each byte into the top of the register, MSB first, and XORs polynomial
  // 0x04C11DB7 whenever the bit shifted out is set. It starts at 0 and applies no final XOR, which
  // matches the empty input giving 0 above.
  auto bitwise = [](const std::uint8_t* p, std::size_t n) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
      crc ^= std::uint32_t(p[i]) << 24;
      for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
  };
  // A fixed seed makes both the data and the cut sizes repeatable from run to run.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> data(1000);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  // Offsets 1, 3 and 7 move the pointer off word alignment. Lengths 7/8/9, 15/16/17 and 63 sit on
  // either side of multiples of 8, where a bulk loop hands over to a byte-wise tail.
  for (std::size_t start : {0u, 1u, 3u, 7u})
    for (std::size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 500u}) {
      const std::uint8_t* p = data.data() + start;
      const std::uint32_t want = bitwise(p, len);
      EXPECT_EQ(TQELHashCRC32::Crc32(p, len), want) << start << "/" << len;
      TQELHashCRC32 h;
      for (std::size_t i = 0; i < len;) {
        // Pieces are 1 to 11 bytes, clipped to what remains, so cuts land at varied offsets; for
        // example, length 9 might be fed as 4 then 5.
        std::size_t n = std::min<std::size_t>(len - i, 1 + rng() % 11);
        h.Update(p + i, n);
        i += n;
      }
      EXPECT_EQ(h.Value(), want) << start << "/" << len;
    }
}

// The 80-character case is longer than one 64-byte MD5 block, so it checks that state carries
// across a block boundary.
TEST(Md5, KnownValuesWholeAndInPieces) {
  // RFC 1321, appendix A.5.
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  TQELHashMD5 md5;  // reused: each digest starts the next input afresh
  for (const auto& [text, hex] : cases) {
    EXPECT_EQ(TQELHashMD5::HexDigestOf(text.data(), text.size()), hex) << text;
    // Text is fed in 7-byte steps with a shorter last piece, so 80 characters go in as eleven 7s
    // and a 3. The empty text calls no Update at all, and the digest must still be that of empty
    // input.
    for (std::size_t i = 0; i < text.size(); i += 7) md5.Update(text.data() + i, std::min<std::size_t>(7, text.size() - i));
    EXPECT_EQ(md5.HexDigest(), hex) << text;
  }
}
