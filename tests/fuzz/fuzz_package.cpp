// Package reader on arbitrary bytes. Every input must end in a package that
// reads or in one of the reader's errors; anything else (a crash, another
// exception, a leak, a hang) is a finding.
//
// The first byte selects the shape: odd -- the rest is a whole package file;
// even -- the rest is an uncompressed body, packed with a correct header and
// checksum, so the table parser and Extract see hostile tables directly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Setup.Core.Package.h"
#include "QEL.Hashes.h"

namespace {

// Bodies are held in memory as a whole; larger claims only cost the fuzzer
// memory without reaching new code.
constexpr std::uint32_t kMaxBody = 16u << 20;

void ReadPackage(TMemoryStream& s) {
  try {
    TSetupPackageReader reader(s);
    const auto& table = reader.FileTable();
    for (int i = 0; i < table.Count(); ++i) {
      std::unique_ptr<TMemoryStream> out;
      try {
        // A listed name is always found, as its first entry of that name.
        const TSetupPackageFileTableItem* first;
        if (!table.Find(table.Items(i).Name, first)) std::abort();
        if (!reader.Extract(table.Items(i).Name, out) || out->GetSize() != first->Size) std::abort();
      } catch (const EReadError&) {
      }
    }
  } catch (const ESetupPackageReadError&) {
  } catch (const EReadError&) {
  } catch (const EInvalidOperation& e) {
    if (std::strncmp(e.what(), "LZMA Error (", 12) != 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool wholeFile = data[0] & 1;
  ++data;
  --size;
  TMemoryStream s;
  if (wholeFile) {
    if (size >= 12) {
      std::uint32_t body;
      std::memcpy(&body, data + 8, 4);
      if (body > kMaxBody) return 0;
    }
    if (size) s.WriteBuffer(data, static_cast<std::int64_t>(size));
  } else {
    std::uint8_t header[12] = {'I', 'P', 'K', '5'};
    const std::uint32_t crc = TQELHashCRC32::Crc32(data, size);
    const auto len = static_cast<std::uint32_t>(size);
    for (int i = 0; i < 4; ++i) {
      header[4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
      header[8 + i] = static_cast<std::uint8_t>(len >> (8 * i));
    }
    s.WriteBuffer(header, 12);
    TMemoryStream body;
    if (size) body.WriteBuffer(data, static_cast<std::int64_t>(size));
    body.SetPosition(0);
    TSetupKey key;
    LzmaEncodeStream(body, s, 0, [&key](std::uint8_t* b, std::size_t n) { ScrambleBuffer(key, b, n); });
  }
  s.SetPosition(0);
  ReadPackage(s);
  return 0;
}
