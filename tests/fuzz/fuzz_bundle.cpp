// Feeds arbitrary bytes to the resource bundle reader as if they were a whole
// executable file: opening must either succeed or fail with a message, and every
// listed resource must read back or fail the same way. The input is also used
// as the tail of a valid bundle so the table parser sees structured data.
#include "ResourceBundle.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Exercise(const std::vector<std::uint8_t>& bytes) {
  platform::ResourceBundle b;
  platform::BundleStatus s = b.OpenBytes(bytes);
  if (!s) {
    if (s.message.empty()) std::abort();
    return;
  }
  std::vector<std::uint8_t> data;
  for (const platform::BundleEntry& e : b.Entries()) {
    platform::BundleStatus r = b.Read(e, data);
    if (r && data.size() != e.size) std::abort();
    if (!r && r.message.empty()) std::abort();
    if (!b.Contains(e.name)) std::abort();
  }
  platform::BundleStatus c = b.CheckFile({.sha256 = true, .stop = {}});
  if (!c && c.message.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> raw(data, data + size);
  Exercise(raw);

  // A valid bundle whose table and trailer are overwritten by the input from
  // the end: damage lands where the parser has to be careful, and the
  // checksum can be resealed so the range checks behind it are reached.
  static const std::uint8_t payload[] = {'M', 'Z', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<platform::BundleResource> resources = {
      {"SETUP", {payload, 4}}, {"PRODUCT", {payload + 4, 8}}, {"Empty", {}}};
  std::vector<std::uint8_t> bundle;
  if (!platform::BuildBundle({payload, 3}, resources, bundle)) std::abort();
  std::size_t n = size < bundle.size() ? size : bundle.size();
  for (std::size_t i = 0; i < n; ++i) bundle[bundle.size() - 1 - i] ^= data[i];
  Exercise(bundle);

  // Reseal: recompute the checksum over the damaged trailer fields and table,
  // keeping the magic intact.
  if (bundle.size() >= platform::kBundleTrailerSize) {
    std::size_t t = bundle.size() - platform::kBundleTrailerSize;
    for (int i = 0; i < 8; ++i) bundle[t + 40 + i] = std::uint8_t(platform::kBundleMagic[i]);
    bundle[t] = std::uint8_t(platform::kBundleVersion);  // version
    bundle[t + 1] = bundle[t + 2] = bundle[t + 3] = 0;
    std::uint64_t tableOffset = 0;
    for (int i = 7; i >= 0; --i) tableOffset = tableOffset << 8 | bundle[t + 16 + i];
    // The table ends where the file checksums begin.
    const std::size_t sums = t >= platform::kBundleFileSumsSize ? t - platform::kBundleFileSumsSize : 0;
    if (t >= platform::kBundleFileSumsSize && tableOffset <= sums) {
      std::uint32_t crc = platform::BundleCrc32(bundle.data() + t, 36);
      crc = platform::BundleCrc32(bundle.data() + tableOffset, sums - tableOffset, crc);
      for (int i = 0; i < 4; ++i) bundle[t + 36 + i] = std::uint8_t(crc >> (8 * i));
    }
    Exercise(bundle);
  }
  return 0;
}
