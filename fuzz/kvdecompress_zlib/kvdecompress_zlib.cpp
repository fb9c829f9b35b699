// Feeds arbitrary stored forms to the level 1 (zlib) decompressor, and checks the round trip.
//
// Input: expected length - 1 (2, little-endian), then the stored form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tables/KvtCompress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::int32_t expected = 1 + (data[0] | (data[1] << 8));
  const std::uint8_t* body = data + 2;
  const auto n = static_cast<std::int32_t>(size - 2);
  std::vector<std::uint8_t> out;
  if (kvt::kvDecompressBuffer(body, n, kvt::clFastest, expected, out) && out.empty()) std::abort();
  std::vector<std::uint8_t> stored, back;
  if (!kvt::kvCompressBuffer(body, n, kvt::clFastest, stored)) std::abort();
  if (n > 0) {
    if (!kvt::kvDecompressBuffer(stored.data(), static_cast<std::int32_t>(stored.size()), kvt::clFastest, n, back))
      std::abort();
    if (back != std::vector<std::uint8_t>(body, body + n)) std::abort();
  }
  return 0;
}
