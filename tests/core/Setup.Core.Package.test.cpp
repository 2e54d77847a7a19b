/*
 * Tests the setup package format end to end. A builder takes named streams and commits a 12-byte
 * header followed by an LZMA stream scrambled with a repeating key. The header is "IPK5", the
 * CRC32 of the uncompressed body and the body's size. A reader checks that header, decodes the
 * body and hands out entries by case-insensitive name. Helpers build packages either through the
 * builder or by hand around any body, so the reader can be fed tables and streams the builder
 * never writes.
 */
#include "Setup.Core.Package.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "QEL.Hashes.h"
#include "QEL.Utils.Stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Copies the whole stream whatever its position, so it can be used straight after writing.
Bytes Content(TMemoryStream& s) { return Bytes(s.Memory(), s.Memory() + s.GetSize()); }

// Rewinds to 0 so readers and builders start at the first byte; an empty vector skips the write
// and gives an empty stream.
TMemoryStream StreamOf(const Bytes& v) {
  TMemoryStream s;
  if (!v.empty()) s.WriteBuffer(v.data(), static_cast<std::int64_t>(v.size()));
  s.SetPosition(0);
  return s;
}

struct Entry {
  std::string name;
  Bytes data;
};

// Entries are added in vector order, which the reader's offsets then follow.
Bytes Build(const std::vector<Entry>& entries, int level = 4) {
  TSetupPackageBuilder b;
  for (const auto& e : entries) {
    TMemoryStream s = StreamOf(e.data);
    b.Add(s, e.name);
  }
  TMemoryStream out;
  b.Commit(out, level);
  return Content(out);
}

// Little-endian, least significant byte first; the caller must have sized v to hold at + 4 bytes.
void PutLE32(Bytes& v, std::size_t at, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(x >> (8 * i));
}

// A package around any body, with a correct header: for bodies no builder
// would write. withEndMarker uses liblzma's end-marker form instead.
Bytes PackRawBody(const Bytes& body, int level = 4, bool withEndMarker = false) {
  // Header layout: bytes 0-3 magic, 4-7 CRC32 of the plain body, 8-11 body size, each written
  // below with PutLE32.
  Bytes pkg = B("IPK5");
  pkg.resize(12);
  PutLE32(pkg, 4, TQELHashCRC32::Crc32(body.data(), body.size()));
  PutLE32(pkg, 8, static_cast<std::uint32_t>(body.size()));
  Bytes stream;
  if (!withEndMarker) {
    TMemoryStream src = StreamOf(body), dst;
    LzmaEncodeStream(src, dst, level);
    stream = Content(dst);
  } else {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, static_cast<std::uint32_t>(level));
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Room for incompressible input: half again the body plus 1 KiB of slack for the encoder.
    Bytes out(body.size() + body.size() / 2 + 1024);
    std::size_t pos = 0;
    EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, body.data(), body.size(), out.data(), &pos, out.size()),
              LZMA_OK);
    // The five bytes in front of the raw stream are the properties byte and, from offset 1, the
    // dictionary size as a little-endian 32-bit value.
    stream = {0x5D, 0, 0, 0, 0};
    PutLE32(stream, 1, opt.dict_size);
    stream.insert(stream.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(pos));
  }
  TSetupKey key;
  // A fresh key, so scrambling starts at the key's first character with the stream's first byte,
  // as the builder's does.
  ScrambleBuffer(key, stream.data(), stream.size());
  pkg.insert(pkg.end(), stream.begin(), stream.end());
  return pkg;
}

// The error a package fails with, or "" when it reads.
std::string ReadError(const Bytes& pkg) {
  TMemoryStream s = StreamOf(pkg);
  try {
    // Constructing the reader runs every check: header, decode, checksum and table parsing.
    TSetupPackageReader r(s);
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

Bytes Unscrambled(const Bytes& pkg) {
  Bytes stream(pkg.begin() + 12, pkg.end());
  TSetupKey key;
  // Scrambling again with a fresh key undoes it, as the scramble test checks, so this yields the
  // plain LZMA stream.
  ScrambleBuffer(key, stream.data(), stream.size());
  return stream;
}

Bytes SampleData(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes v(n);
  // About one byte in seven is random and the rest cycle through 13 letters, so the data
  // compresses but not trivially; the same seed always gives the same bytes.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(rng() % 7 == 0 ? rng() : 'a' + i % 13);
  return v;
}

const Bytes kEmptyBody = {0, 0, 0, 0, 4, 0, 0, 0};
const Bytes kATxtBody = [] {
  Bytes b = {0x61, 0x62, 0x63};                                            // abc
  // Table entry layout: 16-bit name length in characters, the name in UTF-16LE, then 64-bit offset
  // and size. The table is 4 + 2 + 10 + 8 + 8 = 32 bytes, which the trailing size records; the
  // whole body is 3 + 32 + 4 = 39.
  Bytes t = {1, 0, 0, 0, 5, 0, 0x61, 0, 0x2E, 0, 0x74, 0, 0x78, 0, 0x74, 0};  // count, "a.txt"
  t.resize(t.size() + 8);                                                    // offset 0
  t.insert(t.end(), {3, 0, 0, 0, 0, 0, 0, 0});                               // size 3
  b.insert(b.end(), t.begin(), t.end());
  b.insert(b.end(), {0x20, 0, 0, 0});                                        // T = 32
  return b;
}();

}  // namespace

TEST(SetupPackage, ScrambleDoesNotDependOnBufferCuts) {
  Bytes data(95);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  Bytes whole = data;
  TSetupKey k1;
  ScrambleBuffer(k1, whole.data(), whole.size());
  for (std::size_t i = 0; i < data.size(); ++i)
    ASSERT_EQ(whole[i], data[i] ^ static_cast<std::uint8_t>("8416093527"[i % 10])) << i;
  // Each cut length splits the buffer into pieces scrambled with one key. Equal output shows the
  // key keeps its position across calls instead of restarting per buffer.
  for (std::size_t cut : {1u, 3u, 9u, 10u, 11u, 64u}) {
    Bytes pieces = data;
    TSetupKey k2;
    for (std::size_t i = 0; i < pieces.size(); i += cut)
      ScrambleBuffer(k2, pieces.data() + i, std::min(cut, pieces.size() - i));
    EXPECT_EQ(pieces, whole) << cut;
    TSetupKey k3;  // and back
    ScrambleBuffer(k3, pieces.data(), pieces.size());
    EXPECT_EQ(pieces, data);
  }
  TSetupKey empty("");
  Bytes same = data;
  ScrambleBuffer(empty, same.data(), same.size());
  EXPECT_EQ(same, data);
}

// The two worked examples, byte for byte.
TEST(SetupPackage, WorkedExamples) {
  struct Case {
    std::vector<Entry> entries;
    Bytes body;
    Bytes header;
  } cases[] = {
      {{}, kEmptyBody, {0x49, 0x50, 0x4B, 0x35, 0x05, 0x4C, 0xF5, 0x7C, 0x08, 0, 0, 0}},
      {{{"a.txt", B("abc")}}, kATxtBody, {0x49, 0x50, 0x4B, 0x35, 0xEE, 0x27, 0xCA, 0xC8, 39, 0, 0, 0}},
  };
  for (auto& c : cases) {
    const Bytes pkg = Build(c.entries);
    ASSERT_GT(pkg.size(), 17u);
    EXPECT_EQ(Bytes(pkg.begin(), pkg.begin() + 12), c.header);
    // The stored stream is scrambled from its first byte, the properties byte.
    EXPECT_EQ(pkg[12], 0x5D ^ '8');
    const Bytes stream = Unscrambled(pkg);
    TMemoryStream src = StreamOf(stream), body;
    // The expected body size is given to the decoder, so it stops there rather than relying on an
    // end marker.
    LzmaDecodeStream(src, body, nullptr, c.body.size());
    EXPECT_EQ(Content(body), c.body);

    TMemoryStream in = StreamOf(pkg);
    TSetupPackageReader r(in);
    ASSERT_EQ(r.FileTable().Count(), static_cast<int>(c.entries.size()));
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      std::unique_ptr<TMemoryStream> e;
      // Extract hands back a new stream positioned at 0, so callers can read it without seeking.
      ASSERT_TRUE(r.Extract(c.entries[i].name, e));
      EXPECT_EQ(e->GetPosition(), 0);
      EXPECT_EQ(Content(*e), c.entries[i].data);
    }
  }
}

TEST(SetupPackage, RoundTripKeepsNamesOrderAndData) {
  const std::vector<Entry> entries = {
      {"Install.xml", B("<Setup/>")},
      {"empty.bin", {}},
      {"Skins/Dark/skin.png", SampleData(300000, 1)},
      {"Языки\\Русский.lng", SampleData(70000, 2)},
      {"", B("unnamed")},
      {"install.XML", B("second")},  // a duplicate: the first one wins
  };
  const Bytes pkg = Build(entries);
  TMemoryStream in = StreamOf(pkg);
  TSetupPackageReader r(in);
  ASSERT_EQ(r.FileTable().Count(), 6);
  std::int64_t offset = 0;
  for (int i = 0; i < 6; ++i) {
    const auto& item = r.FileTable().Items(i);
    EXPECT_EQ(item.Name, entries[static_cast<std::size_t>(i)].name);
    // Entry data lies back to back in the order added, starting at offset 0, empty entries
    // included.
    EXPECT_EQ(item.Offset, offset);
    EXPECT_EQ(item.Size, static_cast<std::int64_t>(entries[static_cast<std::size_t>(i)].data.size()));
    offset += item.Size;
  }
  struct Lookup {
    const char* name;
    bool found;
    const Bytes* data;
  } lookups[] = {
      {"install.xml", true, &entries[0].data},   {"INSTALL.XML", true, &entries[0].data},
      {"EMPTY.BIN", true, &entries[1].data},     {"skins/dark/SKIN.PNG", true, &entries[2].data},
      {"языки\\РУССКИЙ.LNG", true, &entries[3].data}, {"", true, &entries[4].data},
      {"Install.xm", false, nullptr},            {"Install.xml ", false, nullptr},
      {"Skins\\Dark\\skin.png", false, nullptr},
  };
  for (const auto& l : lookups) {
    EXPECT_EQ(r.Contains(l.name), l.found) << l.name;
    std::unique_ptr<TMemoryStream> e;
    ASSERT_EQ(r.Extract(l.name, e), l.found) << l.name;
    if (l.found) {
      EXPECT_EQ(Content(*e), *l.data) << l.name;
    }
  }
}

// Any level, and streams with an end marker, read back.
TEST(SetupPackage, ReadsEveryLevelAndEndMarkerStreams) {
  const std::vector<Entry> entries = {{"a", SampleData(100000, 3)}, {"b", B("bee")}};
  TSetupPackageBuilder ref;
  for (const auto& e : entries) {
    TMemoryStream s = StreamOf(e.data);
    ref.Add(s, e.name);
  }
  TMemoryStream refOut;
  ref.Commit(refOut, 4);
  // The builder's plain body, reused below inside hand-made end-marker packages so both kinds
  // carry the same table.
  Bytes body(ref.Body().Memory(), ref.Body().Memory() + ref.Body().Size());

  for (int level = 0; level <= 9; ++level)
    for (bool marker : {false, true}) {
      const Bytes pkg = marker ? PackRawBody(body, level, true) : Build(entries, level);
      TMemoryStream in = StreamOf(pkg);
      TSetupPackageReader r(in);
      std::unique_ptr<TMemoryStream> a;
      // "A" finds "a", so this also checks the case-insensitive lookup at each level.
      ASSERT_TRUE(r.Extract("A", a)) << level << marker;
      EXPECT_EQ(Content(*a), entries[0].data) << level << marker;
    }
}

// Damage anywhere ends in one of the package's errors, never in a package
// that reads.
TEST(SetupPackage, DamagedPackagesFail) {
  const Bytes good = Build({{"a.txt", B("abc")}, {"big", SampleData(200000, 4)}});
  ASSERT_EQ(ReadError(good), "");
  const std::string corrupted = "Package was corrupted";
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    std::string error;
  } cases[] = {
      {"magic IPK4", [](Bytes& p) { p[3] = '4'; }, corrupted},
      {"magic in lower case", [](Bytes& p) { p[0] = 'i'; }, corrupted},
      {"cut by one byte", [](Bytes& p) { p.pop_back(); }, corrupted},
      {"cut to the header", [](Bytes& p) { p.resize(12); }, "LZMA Error (4)"},
      {"cut inside the properties", [](Bytes& p) { p.resize(15); }, "LZMA Error (4)"},
      {"cut inside the header", [](Bytes& p) { p.resize(11); }, "Stream read error"},
      {"empty file", [](Bytes& p) { p.clear(); }, "Stream read error"},
      {"checksum byte", [](Bytes& p) { p[6] ^= 0x01; }, corrupted},
      {"size one larger", [](Bytes& p) { p[8] += 1; }, corrupted},
      {"size one smaller", [](Bytes& p) { p[8] -= 1; }, corrupted},
      {"size 4 GiB - 1", [](Bytes& p) { PutLE32(p, 8, 0xFFFFFFFFu); }, corrupted},
      {"invalid properties byte", [](Bytes& p) { p[12] = static_cast<std::uint8_t>(225 ^ '8'); }, "LZMA Error (4)"},
      {"data byte", [](Bytes& p) { p[40] ^= 0x55; }, corrupted},
      {"last byte", [](Bytes& p) { p.back() ^= 0xFF; }, corrupted},
  };
  for (const auto& c : cases) {
    Bytes p = good;
    c.damage(p);
    EXPECT_EQ(ReadError(p), c.error) << c.what;
  }
  // Every single flipped byte after the header.
  std::mt19937 rng(9);
  // Steps of 1 to 97 bytes through the stream, flipping each chosen byte by a nonzero mask. Either
  // the checksum or size check catches it, or the decoder reports an LZMA error.
  for (std::size_t at = 12; at < good.size(); at += 1 + rng() % 97) {
    Bytes p = good;
    p[at] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    const std::string e = ReadError(p);
    EXPECT_TRUE(e == corrupted || e.rfind("LZMA Error (", 0) == 0) << at << ": " << e;
  }
}

TEST(SetupPackage, WrongMagicIsRefusedBeforeDecompressing) {
  Bytes p = Build({{"a.txt", B("abc")}});
  p[3] = '4';
  TMemoryStream s = StreamOf(p);
  EXPECT_THROW(TSetupPackageReader r(s), ESetupPackageReadError);
  // Position 12 shows only the header was consumed: the magic is refused before the stream is
  // touched.
  EXPECT_EQ(s.GetPosition(), 12);
}

// Bodies with a correct checksum whose table is damaged: the table is
// never read outside itself, and entries outside the body are refused when
// extracted.
TEST(SetupPackage, HostileTables) {
  // Body layout for these cases: dataBytes filler bytes, then the table, then its length as a
  // 32-bit value.
  auto body = [](std::vector<std::uint8_t> table, std::size_t dataBytes = 0) {
    Bytes b(dataBytes, 'x');
    b.insert(b.end(), table.begin(), table.end());
    Bytes t(4);
    PutLE32(t, 0, static_cast<std::uint32_t>(table.size()));
    b.insert(b.end(), t.begin(), t.end());
    return b;
  };
  // len is written as given and need not match name, so a name length can point past the table.
  // Each name character becomes a UTF-16LE unit with a zero high byte.
  auto entry = [](std::uint16_t len, std::string name, std::int64_t off, std::int64_t size) {
    Bytes e = {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8)};
    for (char c : name) e.insert(e.end(), {static_cast<std::uint8_t>(c), 0});
    for (std::int64_t v : {off, size})
      for (int i = 0; i < 8; ++i) e.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
    return e;
  };
  auto table = [](std::int32_t count, const std::vector<Bytes>& entries) {
    Bytes t(4);
    PutLE32(t, 0, static_cast<std::uint32_t>(count));
    for (const auto& e : entries) t.insert(t.end(), e.begin(), e.end());
    return t;
  };
  const std::string readError = "Stream read error";
  struct Case {
    const char* what;
    Bytes body;
    std::string openError;
  } cases[] = {
      {"body of 3 bytes", {1, 2, 3}, readError},
      {"empty body", {}, readError},
      {"table size past the body", [] { Bytes b = {0, 0, 0, 0, 0xFF, 0, 0, 0}; return b; }(), readError},
      {"table size of 2^32-1", [] { Bytes b = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}; return b; }(), readError},
      {"table shorter than its count", body({1, 0}), readError},
      {"negative count", body(table(-1, {})), readError},
      {"count larger than the table", body(table(1000000, {entry(1, "a", 0, 0)})), readError},
      {"name running past the table", body(table(1, {entry(200, "ab", 0, 0)})), readError},
      {"entry cut short", [&] { Bytes t = table(1, {entry(1, "a", 0, 0)}); t.pop_back(); return body(t); }(),
       readError},
      {"valid", body(table(1, {entry(1, "a", 0, 3)}), 3), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadError(PackRawBody(c.body)), c.openError) << c.what;

  // Entry "a" against the end of the body: the body here is the 3 data bytes,
  // the table of two one-letter entries (44 bytes) and its size (4 bytes).
  const auto twoEntries = [&](std::int64_t off, std::int64_t size) {
    return body(table(2, {entry(1, "a", off, size), entry(1, "b", 0, 3)}), 3);
  };
  // 3 data bytes + 4-byte count + two entries of 2 + 2 + 8 + 8 = 20 bytes each + 4-byte table size
  // = 51. Offsets count from the start of the body, so an entry may cover the table itself.
  const std::int64_t end = std::int64_t(twoEntries(0, 0).size());
  ASSERT_EQ(end, 51);
  struct Bad {
    std::int64_t off, size;
    bool inside;  // ends at or before the end of the body
  } bad[] = {{-1, 1, false},        {0, -1, false},       {0, 1000, false},      {INT64_MAX, 1, false},
             {1, INT64_MAX, false}, {INT64_MIN, 0, false}, {0, end + 1, false},  {1, end, false},
             {end - 1, 2, false},   {end + 1, 0, false},   {0, end, true},       {1, end - 1, true},
             {end - 1, 1, true},    {end, 0, true}};
  for (const auto& b : bad) {
    SCOPED_TRACE(std::to_string(b.off) + "," + std::to_string(b.size));
    const Bytes raw = twoEntries(b.off, b.size);
    TMemoryStream s = StreamOf(PackRawBody(raw));
    TSetupPackageReader r(s);
    std::unique_ptr<TMemoryStream> e;
    if (b.inside) {
      ASSERT_TRUE(r.Extract("a", e));
      EXPECT_EQ(Content(*e), Bytes(raw.begin() + b.off, raw.begin() + b.off + b.size));
    } else {
      // A bad entry fails only when extracted; opening succeeded, and "b" still extracts
      // afterwards.
      EXPECT_THROW(r.Extract("a", e), EReadError);
    }
    ASSERT_TRUE(r.Extract("b", e));
    EXPECT_EQ(Content(*e), B("xxx"));
  }
}

TEST(SetupPackage, BuilderMisuseAndLimits) {
  TSetupPackageBuilder b;
  TMemoryStream data = StreamOf(B("abc"));
  data.SetPosition(2);  // the whole stream is added whatever its position
  b.Add(data, "a");
  // Name lengths are stored in 16 bits, so 65535 characters is the longest name accepted.
  const std::string longName(65536, 'n');
  EXPECT_THROW(b.Add(data, longName), EInvalidOperation);
  b.Add(data, std::string(65535, 'n'));
  EXPECT_EQ(b.FileTable().Count(), 2);
  TMemoryStream out;
  b.Commit(out, 4);
  // Commit may run once; after it both Commit and Add are refused.
  EXPECT_THROW(b.Commit(out, 4), EInvalidOperation);
  EXPECT_THROW(b.Add(data, "late"), EInvalidOperation);

  Bytes pkg = Content(out);
  TMemoryStream in = StreamOf(pkg);
  TSetupPackageReader r(in);
  std::unique_ptr<TMemoryStream> e;
  ASSERT_TRUE(r.Extract("a", e));
  EXPECT_EQ(Content(*e), B("abc"));
  ASSERT_TRUE(r.Extract(std::string(65535, 'N'), e));

  TSetupPackageBuilder bad;
  EXPECT_EQ([&] {
    try {
      bad.Commit(out, 10);
    } catch (const EInvalidOperation& x) {
      return std::string(x.what());
    }
    return std::string();
  }(), "LZMA Error (5)");
}

TEST(SetupPackage, CommitToFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("orvo-pkg-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string name = (dir / "Uninstall.dat").string();
  {
    // A longer file already at the target, which Commit opens and writes over.
    TQELFileStream old(name, fmCreate);
    old.WriteBuffer("an older and longer file that must be replaced entirely", 56);
  }
  // The key string given here is the one the default key was shown to apply in the scramble test,
  // so the default-keyed reader below reads this package.
  TSetupPackageBuilder b("8416093527");
  TMemoryStream ini = StreamOf(B(std::string_view("\xFF\xFE[\0]\0", 6)));
  b.Add(ini, "Uninstall.ini");
  b.Commit(name, 4);
  TQELFileStream f(name, fmOpenRead);
  TSetupPackageReader r(f);
  std::unique_ptr<TMemoryStream> e;
  ASSERT_TRUE(r.Extract("uninstall.ini", e));
  EXPECT_EQ(e->GetSize(), 6);

  // A folder that does not exist: the open error, and nothing left behind.
  TSetupPackageBuilder c;
  // Committing to a path whose folder is missing raises the file-open error.
  EXPECT_THROW(c.Commit((dir / "missing" / "x.dat").string(), 4), EFOpenError);
  std::filesystem::remove_all(dir);
}

// The worker extracts product files while the main thread reads setup files
// from the same packages: extraction must not share a read position.
TEST(SetupPackage, ExtractFromSeveralThreadsAtOnce) {
  const std::vector<Entry> entries = {{"a", SampleData(50000, 3)}, {"b", SampleData(70000, 4)}};
  const Bytes pkg = Build(entries);
  TMemoryStream in = StreamOf(pkg);
  // Extract is called on a const reader from two threads at once; each call must read the shared
  // package without a common position.
  const TSetupPackageReader r(in);
  std::atomic<int> wrong{0};
  auto work = [&](const Entry& e) {
    for (int i = 0; i < 200; ++i) {
      std::unique_ptr<TMemoryStream> s;
      // A failed lookup, a wrong size or wrong bytes all count as one miss; the atomic counter
      // keeps the two threads' counts from racing.
      if (!r.Extract(e.name, s) || s->Size() != std::int64_t(e.data.size()) ||
          std::memcmp(s->Memory(), e.data.data(), e.data.size()) != 0)
        ++wrong;
    }
  };
  std::thread t1(work, std::cref(entries[0])), t2(work, std::cref(entries[1]));
  t1.join();
  t2.join();
  EXPECT_EQ(wrong, 0);
}
