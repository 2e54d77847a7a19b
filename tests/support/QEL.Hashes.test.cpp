#include "QEL.Hashes.h"

#include <gtest/gtest.h>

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
  for (const auto& c : cases)
    EXPECT_EQ(TQELHashCRC32::Crc32(c.text.data(), c.text.size()), c.crc) << c.text.size();
}

// The sliced path must agree with the plain bit-by-bit definition for every
// length and alignment, and however the data is cut into updates.
TEST(Crc32, MatchesBitwiseDefinitionAcrossCuts) {
  auto bitwise = [](const std::uint8_t* p, std::size_t n) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
      crc ^= std::uint32_t(p[i]) << 24;
      for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
  };
  std::mt19937 rng(7);
  std::vector<std::uint8_t> data(1000);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  for (std::size_t start : {0u, 1u, 3u, 7u})
    for (std::size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 500u}) {
      const std::uint8_t* p = data.data() + start;
      const std::uint32_t want = bitwise(p, len);
      EXPECT_EQ(TQELHashCRC32::Crc32(p, len), want) << start << "/" << len;
      TQELHashCRC32 h;
      for (std::size_t i = 0; i < len;) {
        std::size_t n = std::min<std::size_t>(len - i, 1 + rng() % 11);
        h.Update(p + i, n);
        i += n;
      }
      EXPECT_EQ(h.Value(), want) << start << "/" << len;
    }
}
