// One coded chunk: the information word, then the range-coder output for the chunk's bytes
// and the end-of-data symbol, coded by a freshly started model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kvt::ppmd {

// Information word, 4 bytes little-endian: (order - 1) in bits 0-3, (memory in MB - 1) in
// bits 4-11, variant code 6 ('G' - 'A') in bits 12-15, zero above.
constexpr std::uint32_t kVariantCode = 'G' - 'A';
constexpr std::uint32_t kInfoWordSize = 4;

constexpr std::uint32_t MakeInfoWord(unsigned order, unsigned megabytes) {
  return (order - 1) | ((megabytes - 1) << 4) | (kVariantCode << 12);
}

struct ChunkParams {
  unsigned order = 0;
  unsigned megabytes = 0;
};

// Reads order and memory from an information word; false for another variant, bits set
// above bit 15, or an order the model does not support.
bool ParseInfoWord(std::uint32_t word, ChunkParams& params);

// Appends the coded chunk to `out`. False when the parameters are out of range or the
// model memory cannot be had. `restarts`, when given, receives how often the model ran out
// of memory and started afresh.
bool EncodeChunk(std::span<const std::uint8_t> input, unsigned order, unsigned megabytes,
                 std::vector<std::uint8_t>& out, unsigned* restarts = nullptr);

// Decodes one whole chunk (information word included) into `out`, which bounds the output.
// True only when the end-of-data symbol was reached after exactly the chunk's bytes;
// `produced` tells how many bytes were written either way.
bool DecodeChunk(std::span<const std::uint8_t> chunk, std::span<std::uint8_t> out, std::size_t& produced,
                 unsigned* restarts = nullptr);

}  // namespace kvt::ppmd
