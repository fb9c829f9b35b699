// Compression of blob values and of the blob-header image. The stored form carries neither
// the level nor the uncompressed size; the caller keeps both.
//
// Level 1 stored form: one zlib stream (deflate level 1, window bits 15, memory level 8).
// Levels 2 and 3 stored form: per input slice of at most the level's chunk size, in order:
//   int32 little-endian length L (4) | coded chunk (L)
// where a coded chunk is the model's information word (4) and its range-coder output.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tables/KvtZlib.h"

namespace kvt {

enum TCompressionLevel : std::uint8_t { clNone = 0, clFastest = 1, clDefault = 2, clMax = 3 };

// Model parameters of the two context-model levels.
struct PpmLevel {
  unsigned order;
  unsigned megabytes;
  std::uint32_t chunkSize;  // input bytes per coded chunk
};
constexpr PpmLevel kLevelDefault{5, 20, 819200};
constexpr PpmLevel kLevelMax{16, 50, 1638400};

// Compresses inBytes bytes at inBuf with the level's method. A null inBuf raises Exception
// "kvCompressBuffer - inBuf = nil"; every other failure (level 0 or above 3, a method that
// fails, no output) returns false.
bool kvCompressBuffer(const void* inBuf, std::int32_t inBytes, int level, std::vector<std::uint8_t>& outBuf);

// Decompresses a stored form expecting outEstimate bytes. False for an estimate of 0, level
// 0 or above 3, damaged input, or when nothing was produced; outBuf then holds no promise.
// On success outBuf holds the bytes produced, which the caller compares with what it expects.
bool kvDecompressBuffer(const void* inBuf, std::int32_t inBytes, int level, std::int32_t outEstimate,
                        std::vector<std::uint8_t>& outBuf);

}  // namespace kvt
