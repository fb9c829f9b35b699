// The zlib binding of the table engine: one-shot deflate and inflate over memory buffers.
// A zlib call that reports an error raises ECompressionError or EDecompressionError with
// the text "error"; the buffer routines of KvtCompress turn those into a false result.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/Exception.h"

namespace kvt {

class EZlibError : public Exception {
 public:
  using Exception::Exception;
};

class ECompressionError : public EZlibError {
 public:
  using EZlibError::EZlibError;
};

class EDecompressionError : public EZlibError {
 public:
  using EZlibError::EZlibError;
};

// Deflate at level 1, window bits 15, memory level 8, default strategy: a zlib stream
// (header 0x78 0x01) finished with the end of stream. The output area starts at
// (n + n/10 + 12 + 255) rounded down to 256 bytes and grows by 256 bytes when full. `out`
// is overwritten; its capacity is reused, so a caller that keeps one buffer avoids fresh pages.
void ZlibCompress(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out);

// Inflates one zlib stream. The output area starts at `outEstimate` bytes and grows by the
// input length rounded up to 256 bytes while the stream is unfinished; the result is cut to
// the bytes produced. A damaged or truncated stream raises EDecompressionError. `out` is
// overwritten as for ZlibCompress.
void ZlibDecompress(std::span<const std::uint8_t> input, std::size_t outEstimate, std::vector<std::uint8_t>& out);

// Inflates one zlib stream that must come out at exactly `size` bytes, in one pass over the
// whole buffer (two to three times the speed of the streaming inflater). True with `out`
// holding those bytes; false when the stream is damaged, cut short or of another size, and
// `out` then holds no promise: ZlibDecompress tells what it does produce.
bool ZlibDecompressExact(std::span<const std::uint8_t> input, std::size_t size, std::vector<std::uint8_t>& out);

}  // namespace kvt
