#include "tables/KvtCompress.h"

#include <algorithm>
#include <exception>

#include "platform/Bytes.h"
#include "tables/ppmd/ChunkCoder.h"

namespace kvt {

namespace {

constexpr std::size_t kChunkLengthSize = 4;  // int32 little-endian length of the coded chunk

const PpmLevel* PpmParams(int level) {
  if (level == clDefault) return &kLevelDefault;
  if (level == clMax) return &kLevelMax;
  return nullptr;
}

bool PpmCompress(std::span<const std::uint8_t> in, const PpmLevel& params, std::vector<std::uint8_t>& out) {
  // The area the stored form is expected to fit in; incompressible input may need a little
  // more, and the vector then grows rather than cutting the value short.
  out.reserve(in.size() + in.size() / 20 + 50);
  for (std::size_t at = 0; at < in.size(); at += params.chunkSize) {
    const std::size_t n = std::min<std::size_t>(params.chunkSize, in.size() - at);
    const std::size_t lengthAt = out.size();
    out.resize(lengthAt + kChunkLengthSize);
    if (!ppmd::EncodeChunk(in.subspan(at, n), params.order, params.megabytes, out)) return false;
    platform::StoreI32(out.data() + lengthAt, static_cast<std::int32_t>(out.size() - lengthAt - kChunkLengthSize));
  }
  return !out.empty();
}

bool PpmDecompress(std::span<const std::uint8_t> in, std::size_t expected, std::vector<std::uint8_t>& out) {
  out.resize(expected);
  std::size_t produced = 0;
  std::size_t at = 0;
  while (at < in.size()) {
    if (in.size() - at < kChunkLengthSize) return false;
    const std::int32_t length = platform::LoadI32(in.data() + at);
    at += kChunkLengthSize;
    if (length < 0 || static_cast<std::size_t>(length) > in.size() - at) return false;
    std::size_t n = 0;
    const bool ok = ppmd::DecodeChunk(in.subspan(at, static_cast<std::size_t>(length)),
                                      std::span<std::uint8_t>(out).subspan(produced), n);
    produced += n;
    if (!ok) return false;
    at += static_cast<std::size_t>(length);
  }
  out.resize(produced);
  return produced > 0;
}

}  // namespace

bool kvCompressBuffer(const void* inBuf, std::int32_t inBytes, int level, std::vector<std::uint8_t>& outBuf) {
  if (inBuf == nullptr) throw Exception("kvCompressBuffer - inBuf = nil");
  if (inBytes < 0) {
    outBuf.clear();
    return false;
  }
  const std::span<const std::uint8_t> in(static_cast<const std::uint8_t*>(inBuf), static_cast<std::size_t>(inBytes));
  try {
    if (level == clFastest) {
      ZlibCompress(in, outBuf);
      return !outBuf.empty();
    }
    outBuf.clear();
    if (const PpmLevel* params = PpmParams(level)) return PpmCompress(in, *params, outBuf);
  } catch (const std::exception&) {
    outBuf.clear();
  }
  return false;
}

bool kvDecompressBuffer(const void* inBuf, std::int32_t inBytes, int level, std::int32_t outEstimate,
                        std::vector<std::uint8_t>& outBuf) {
  if (outEstimate <= 0 || inBytes < 0 || inBuf == nullptr || (level != clFastest && PpmParams(level) == nullptr)) {
    outBuf.clear();
    return false;
  }
  const std::span<const std::uint8_t> in(static_cast<const std::uint8_t*>(inBuf), static_cast<std::size_t>(inBytes));
  try {
    if (level == clFastest) {
      // The estimate is nearly always the value's size: the whole-buffer inflater takes it in
      // one pass. Anything else goes through the streaming one, which says what the stream
      // does hold (callers tell a short value from a damaged one).
      if (ZlibDecompressExact(in, static_cast<std::size_t>(outEstimate), outBuf)) return true;
      ZlibDecompress(in, static_cast<std::size_t>(outEstimate), outBuf);
      return !outBuf.empty();
    }
    if (PpmDecompress(in, static_cast<std::size_t>(outEstimate), outBuf)) return true;
  } catch (const std::exception&) {
  }
  outBuf.clear();
  return false;
}

}  // namespace kvt
