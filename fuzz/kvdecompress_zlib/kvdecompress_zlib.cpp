// Feeds arbitrary stored forms to the level 1 (zlib) decompressor, and checks the round trip.
// Level 1 inflates a value of known size in one pass and falls back to the streaming inflater:
// whatever the streaming inflater alone makes of the same bytes, level 1 must answer the same.
// The one-pass inflater accepts a few streams the streaming one refuses (the two unused length
// symbols of the fixed code, more length or distance codes than deflate defines); such a stream
// may only pass when it fills exactly the expected size and its Adler-32 matches.
//
// Input: expected length - 1 (2, little-endian), then the stored form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tables/KvtCompress.h"
#include "tables/KvtZlib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::int32_t expected = 1 + (data[0] | (data[1] << 8));
  const std::uint8_t* body = data + 2;
  const auto n = static_cast<std::int32_t>(size - 2);
  std::vector<std::uint8_t> out;
  const bool ok = kvt::kvDecompressBuffer(body, n, kvt::clFastest, expected, out);
  if (ok && out.empty()) std::abort();
  std::vector<std::uint8_t> streamed;
  bool streamedOk = false;
  try {
    kvt::ZlibDecompress(std::span<const std::uint8_t>(body, std::size_t(n)), std::size_t(expected), streamed);
    streamedOk = !streamed.empty();
  } catch (const kvt::EDecompressionError&) {
  }
  if (streamedOk && (!ok || out != streamed)) std::abort();
  if (ok && !streamedOk && out.size() != std::size_t(expected)) std::abort();
  std::vector<std::uint8_t> stored, back;
  if (!kvt::kvCompressBuffer(body, n, kvt::clFastest, stored)) std::abort();
  if (n > 0) {
    if (!kvt::kvDecompressBuffer(stored.data(), static_cast<std::int32_t>(stored.size()), kvt::clFastest, n, back))
      std::abort();
    if (back != std::vector<std::uint8_t>(body, body + n)) std::abort();
  }
  return 0;
}
