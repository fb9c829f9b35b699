// Feeds arbitrary coded chunks to the context-model decoder, and checks that every input
// codes and decodes back to itself.
//
// Input: selector (1), memory in MB - 1 (1, kept to 1..4 MB so that the model runs out of
// memory and restarts often, and each run stays fast), expected length - 1 (2, little-endian),
// then the coder bytes of one chunk. When the selector's top three bits are all set, the body
// is instead handed to kvDecompressBuffer as a whole level 2/3 stored form, information words
// and all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/Bytes.h"
#include "tables/KvtCompress.h"
#include "tables/ppmd/ChunkCoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t selector = data[0];
  const unsigned order = 2 + (selector & 15) % 15;
  const unsigned megabytes = 1 + (data[1] & 3);
  const std::size_t expected = 1 + (data[2] | (data[3] << 8));
  const std::span<const std::uint8_t> body(data + 4, size - 4);

  if ((selector & 0xE0) == 0xE0) {
    std::vector<std::uint8_t> out;
    const int level = (selector & 16) ? kvt::clMax : kvt::clDefault;
    if (kvt::kvDecompressBuffer(body.data(), static_cast<std::int32_t>(body.size()), level,
                                static_cast<std::int32_t>(expected), out) &&
        (out.empty() || out.size() > expected))
      std::abort();
    return 0;
  }

  std::vector<std::uint8_t> chunk(4);
  platform::StoreU32(chunk.data(), kvt::ppmd::MakeInfoWord(order, megabytes));
  chunk.insert(chunk.end(), body.begin(), body.end());
  std::vector<std::uint8_t> out(expected);
  std::size_t produced = 0;
  kvt::ppmd::DecodeChunk(chunk, out, produced);
  if (produced > expected) std::abort();

  std::vector<std::uint8_t> coded;
  if (!kvt::ppmd::EncodeChunk(body, order, megabytes, coded)) std::abort();
  std::vector<std::uint8_t> back(body.size());
  if (!kvt::ppmd::DecodeChunk(coded, back, produced) || produced != body.size() ||
      !std::equal(back.begin(), back.end(), body.begin()))
    std::abort();
  return 0;
}
