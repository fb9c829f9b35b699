// Feeds arbitrary stored forms to the model levels' decompressor, and checks that every
// input compresses and decompresses back to itself.
//
// Input: level selector (1: bit 0 picks level 2 or 3), expected length - 1 (2, little-endian),
// then the stored form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tables/KvtCompress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int level = (data[0] & 1) ? kvt::clMax : kvt::clDefault;
  const std::int32_t expected = 1 + (data[1] | (data[2] << 8));
  const std::uint8_t* body = data + 3;
  const auto n = static_cast<std::int32_t>(size - 3);
  std::vector<std::uint8_t> out;
  if (kvt::kvDecompressBuffer(body, n, level, expected, out)) {
    if (out.empty() || out.size() > static_cast<std::size_t>(expected)) std::abort();
  }
  if (n > 0 && n <= 1024) {
    std::vector<std::uint8_t> stored, back;
    if (!kvt::kvCompressBuffer(body, n, level, stored)) std::abort();
    if (!kvt::kvDecompressBuffer(stored.data(), static_cast<std::int32_t>(stored.size()), level, n, back)) std::abort();
    if (back != std::vector<std::uint8_t>(body, body + n)) std::abort();
  }
  return 0;
}
