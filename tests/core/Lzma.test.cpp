#include "Lzma.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Text-like data with repeats, so every level has matches to find.
std::vector<std::uint8_t> SampleData(std::size_t n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  static const char* words[] = {"media ", "player ", "ORVO ", "setup ", "\x00\x01\x02", "skin ", "\n"};
  std::vector<std::uint8_t> v;
  v.reserve(n);
  while (v.size() < n) {
    if (rng() % 10 == 0) {
      v.push_back(static_cast<std::uint8_t>(rng()));
    } else {
      const char* w = words[rng() % 7];
      for (const char* p = w; *p && v.size() < n; ++p) v.push_back(static_cast<std::uint8_t>(*p));
    }
  }
  return v;
}

TMemoryStream FromBytes(const std::vector<std::uint8_t>& v) {
  TMemoryStream s;
  if (!v.empty()) s.WriteBuffer(v.data(), static_cast<std::int64_t>(v.size()));
  s.SetPosition(0);
  return s;
}

std::vector<std::uint8_t> Bytes(TMemoryStream& s) {
  return std::vector<std::uint8_t>(s.Memory(), s.Memory() + s.GetSize());
}

std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& data, int level) {
  TMemoryStream src = FromBytes(data), dst;
  LzmaEncodeStream(src, dst, level);
  return Bytes(dst);
}

// Accepts at most `limit` bytes in all, then short-writes.
class TLimitedStream : public TMemoryStream {
public:
  explicit TLimitedStream(std::int64_t limit) : limit_(limit) {}
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    std::int64_t n = std::min(count, limit_);
    limit_ -= n;
    return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
  }

private:
  std::int64_t limit_;
};

std::string LzmaErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EInvalidOperation& e) {
    return e.what();
  }
  return "";
}

// Raw LZMA1 from liblzma's own encoder with the end marker, behind our 5
// property bytes: the shape of streams other tools write.
std::vector<std::uint8_t> EncodeWithEndMarker(const std::vector<std::uint8_t>& data) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 4);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<std::uint8_t> out(data.size() + data.size() / 2 + 1024);
  std::size_t pos = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &pos, out.size()),
            LZMA_OK);
  out.resize(pos);
  std::vector<std::uint8_t> res = {0x5D};
  for (int i = 0; i < 4; ++i) res.push_back(static_cast<std::uint8_t>(opt.dict_size >> (8 * i)));
  res.insert(res.end(), out.begin(), out.end());
  return res;
}

}  // namespace

TEST(Lzma, LevelTable) {
  struct Row {
    int level;
    std::uint32_t dict;
    bool fast;
    std::uint32_t fastBytes, cycles;
  } rows[] = {
      {0, 1u << 14, true, 32, 16},  {1, 1u << 16, true, 32, 16},  {2, 1u << 18, true, 32, 16},
      {3, 1u << 20, true, 32, 16},  {4, 1u << 22, true, 32, 16},  {5, 1u << 24, false, 32, 32},
      {6, 1u << 25, false, 32, 32}, {7, 1u << 26, false, 64, 48}, {8, 1u << 26, false, 64, 48},
      {9, 1u << 26, false, 64, 48}, {-1, 1u << 24, false, 32, 32}, {-100, 1u << 24, false, 32, 32},
  };
  const auto data = SampleData(4096);
  for (const auto& r : rows) {
    // What the stream carries: lc 3, lp 0, pb 2 and the level's dictionary,
    // little-endian, in the 5 bytes that open an encoded stream.
    const auto enc = Encode(data, r.level);
    ASSERT_GT(enc.size(), 5u) << r.level;
    EXPECT_EQ(enc[0], 0x5D) << r.level;
    EXPECT_EQ(enc[1] | enc[2] << 8 | enc[3] << 16 | std::uint32_t(enc[4]) << 24, r.dict) << r.level;
    TMemoryStream src = FromBytes(enc), out;
    EXPECT_EQ(LzmaDecodeStream(src, out, nullptr, data.size()), 0) << r.level;
    EXPECT_EQ(Bytes(out), data) << r.level;
    // The encoder settings that leave no trace in the stream.
    auto p = LzmaPropsForLevel(r.level);
    EXPECT_EQ(p.fastMode, r.fast) << r.level;
    EXPECT_EQ(p.fastBytes, r.fastBytes) << r.level;
    EXPECT_EQ(p.matchCycles, r.cycles) << r.level;
  }
  EXPECT_EQ(LzmaErrorOf([] { LzmaPropsForLevel(10); }), "LZMA Error (5)");
}

// Every level writes its property bytes and reads back; no end marker, so the
// size must come from the caller.
TEST(Lzma, RoundTripAtEveryLevelWithoutEndMarker) {
  const auto data = SampleData(300000);
  for (int level = 0; level <= 9; ++level) {
    const auto enc = Encode(data, level);
    ASSERT_GE(enc.size(), 5u);
    const std::uint32_t dict = LzmaPropsForLevel(level).dictSize;
    EXPECT_EQ(enc[0], 0x5D);
    EXPECT_EQ(enc[1] | enc[2] << 8 | enc[3] << 16 | std::uint32_t(enc[4]) << 24, dict) << level;
    EXPECT_LT(enc.size(), data.size() / 2) << level;

    TMemoryStream src = FromBytes(enc), out;
    EXPECT_EQ(LzmaDecodeStream(src, out, nullptr, data.size()), 0) << level;
    EXPECT_EQ(Bytes(out), data) << level;

    // Without a known size the decoder needs the end marker, which is absent.
    TMemoryStream src2 = FromBytes(enc), out2;
    EXPECT_EQ(LzmaDecodeStream(src2, out2, nullptr, LZMA_SIZE_UNKNOWN), 1) << level;
  }
}

TEST(Lzma, EmptyInput) {
  const auto enc = Encode({}, 4);
  EXPECT_GT(enc.size(), 5u);
  EXPECT_LT(enc.size(), 16u);
  TMemoryStream src = FromBytes(enc), out;
  EXPECT_EQ(LzmaDecodeStream(src, out, nullptr, 0), 0);
  EXPECT_EQ(out.GetSize(), 0);
}

TEST(Lzma, StreamWithEndMarker) {
  for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(65536), std::size_t(200001)}) {
    const auto data = SampleData(n, 3);
    const auto enc = EncodeWithEndMarker(data);
    TMemoryStream a = FromBytes(enc), outA;
    EXPECT_EQ(LzmaDecodeStream(a, outA, nullptr, data.size()), 0) << n;
    EXPECT_EQ(Bytes(outA), data) << n;
    TMemoryStream b = FromBytes(enc), outB;
    EXPECT_EQ(LzmaDecodeStream(b, outB, nullptr, LZMA_SIZE_UNKNOWN), 0) << n;
    EXPECT_EQ(Bytes(outB), data) << n;
    // A shorter known size stops there.
    if (n > 10) {
      TMemoryStream c = FromBytes(enc), outC;
      EXPECT_EQ(LzmaDecodeStream(c, outC, nullptr, 10), 0);
      EXPECT_EQ(Bytes(outC), std::vector<std::uint8_t>(data.begin(), data.begin() + 10));
    }
  }
}

TEST(Lzma, SizeLargerThanDataIsNotRaised) {
  const auto data = SampleData(70000);
  const auto enc = Encode(data, 4);
  TMemoryStream src = FromBytes(enc), out;
  EXPECT_EQ(LzmaDecodeStream(src, out, nullptr, data.size() + 100), 1);
  EXPECT_LE(out.GetSize(), static_cast<std::int64_t>(data.size()));
  EXPECT_TRUE(std::equal(out.Memory(), out.Memory() + out.GetSize(), data.begin()));
}

TEST(Lzma, PreprocessorsSeeThePropertyBytesFirst) {
  const auto data = SampleData(200000);
  std::vector<std::uint8_t> seen;
  std::vector<std::size_t> blocks;
  TMemoryStream src = FromBytes(data), dst;
  LzmaEncodeStream(src, dst, 4, [&](std::uint8_t* p, std::size_t n) {
    seen.insert(seen.end(), p, p + n);
    blocks.push_back(n);
    for (std::size_t i = 0; i < n; ++i) p[i] ^= 0xA5;
  });
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], 5u);
  EXPECT_EQ(seen[0], 0x5D);
  EXPECT_EQ(seen, Encode(data, 4));  // what the preprocessor saw is the plain stream

  std::vector<std::uint8_t> read;
  dst.SetPosition(0);
  TMemoryStream out;
  EXPECT_EQ(LzmaDecodeStream(dst, out, [&](std::uint8_t* p, std::size_t n) {
              for (std::size_t i = 0; i < n; ++i) p[i] ^= 0xA5;
              read.insert(read.end(), p, p + n);
            }, data.size()), 0);
  EXPECT_EQ(Bytes(out), data);
  EXPECT_EQ(read[0], 0x5D);
}

TEST(Lzma, ErrorCodes) {
  const auto data = SampleData(1000);
  auto enc = Encode(data, 4);

  // Property bytes: an invalid first byte, or fewer than 5 bytes at all.
  for (std::size_t keep : {0u, 1u, 4u}) {
    TMemoryStream src = FromBytes(std::vector<std::uint8_t>(enc.begin(), enc.begin() + keep)), out;
    EXPECT_EQ(LzmaErrorOf([&] { LzmaDecodeStream(src, out, nullptr, 1000); }), "LZMA Error (4)") << keep;
  }
  for (std::uint8_t first : {std::uint8_t(225), std::uint8_t(0xFF)}) {
    auto bad = enc;
    bad[0] = first;
    TMemoryStream src = FromBytes(bad), out;
    EXPECT_EQ(LzmaErrorOf([&] { LzmaDecodeStream(src, out, nullptr, 1000); }), "LZMA Error (4)");
  }
  // Properties the codec does not support: lc + lp above 4 (224 is pb 4,
  // lp 4, lc 8).
  {
    auto odd = enc;
    odd[0] = 224;
    TMemoryStream src = FromBytes(odd), out;
    EXPECT_EQ(LzmaErrorOf([&] { LzmaDecodeStream(src, out, nullptr, 1000); }), "LZMA Error (4)");
  }
  // Other valid properties are accepted; the data then does not decode to
  // the original, which is the caller's size and checksum test to notice.
  {
    auto odd = enc;
    odd[0] = 0;
    TMemoryStream src = FromBytes(odd), out;
    EXPECT_NO_THROW(LzmaDecodeStream(src, out, nullptr, 1000));
  }
  // A dictionary size below 4096 is raised to 4096.
  {
    auto small = enc;
    small[1] = small[2] = small[3] = small[4] = 0;
    TMemoryStream src = FromBytes(small), out;
    EXPECT_EQ(LzmaDecodeStream(src, out, nullptr, 1000), 0);
    EXPECT_EQ(Bytes(out), data);
  }
  // Short writes: while writing the property bytes, later, and while decoding.
  for (std::int64_t limit : {0, 4, 6}) {
    TMemoryStream src = FromBytes(data);
    TLimitedStream dst(limit);
    EXPECT_EQ(LzmaErrorOf([&] { LzmaEncodeStream(src, dst, 4); }), "LZMA Error (9)") << limit;
  }
  {
    TMemoryStream src = FromBytes(enc);
    TLimitedStream out(10);
    EXPECT_EQ(LzmaErrorOf([&] { LzmaDecodeStream(src, out, nullptr, 1000); }), "LZMA Error (9)");
  }
}

TEST(Lzma, DamagedDataIsNotRaised) {
  const auto data = SampleData(100000);
  const auto enc = Encode(data, 4);
  std::mt19937 rng(5);
  for (int i = 0; i < 50; ++i) {
    auto bad = enc;
    bad[5 + rng() % (bad.size() - 5)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    TMemoryStream src = FromBytes(bad), out;
    int r = -1;
    EXPECT_NO_THROW(r = LzmaDecodeStream(src, out, nullptr, data.size()));
    EXPECT_TRUE(r == 0 || r == 1);
    EXPECT_LE(out.GetSize(), static_cast<std::int64_t>(data.size()));
  }
  // Truncated input: never the full, correct output with a result of 0.
  for (std::size_t cut : {std::size_t(1), std::size_t(2), enc.size() / 2}) {
    TMemoryStream src = FromBytes(std::vector<std::uint8_t>(enc.begin(), enc.end() - cut)), out;
    const int r = LzmaDecodeStream(src, out, nullptr, data.size());
    EXPECT_TRUE(r == 1 || Bytes(out) != data) << cut;
  }
}
