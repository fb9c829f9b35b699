#include "tables/KvtZlib.h"

#include <libdeflate.h>
#include <zlib.h>

#include <climits>

namespace kvt {

namespace {

constexpr int kLevel = 1;
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;
constexpr std::size_t kGrowStep = 256;

int CCheck(int code) {
  if (code < 0) throw ECompressionError("error");
  return code;
}

int DCheck(int code) {
  if (code < 0) throw EDecompressionError("error");
  return code;
}

// zlib counts in 32-bit unsigned; the engine's values are far below that, but a caller
// must not be able to wrap the counters.
uInt ZlibSize(std::size_t n) {
  if (n > UINT_MAX) throw EZlibError("error");
  return static_cast<uInt>(n);
}

// One stream per thread, reset before each value: setting up a stream allocates and clears
// some 300 KB, which costs more than compressing a memo of a few kilobytes. A reset stream
// produces the same bytes as a new one.
struct DeflateStream {
  z_stream s{};
  DeflateStream() {
    CCheck(deflateInit2(&s, kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY));
  }
  ~DeflateStream() { deflateEnd(&s); }
  static z_stream& Fresh() {
    thread_local DeflateStream z;
    CCheck(deflateReset(&z.s));
    return z.s;
  }
};

struct InflateStream {
  z_stream s{};
  InflateStream() { DCheck(inflateInit(&s)); }
  ~InflateStream() { inflateEnd(&s); }
  static z_stream& Fresh() {
    thread_local InflateStream z;
    DCheck(inflateReset(&z.s));
    return z.s;
  }
};

// One decompressor per thread: it holds its tables between values and is not to be shared.
struct WholeInflater {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ~WholeInflater() { libdeflate_free_decompressor(d); }
  static libdeflate_decompressor* Get() {
    thread_local WholeInflater z;
    return z.d;
  }
};

}  // namespace

void ZlibCompress(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out) {
  const std::size_t n = input.size();
  out.resize(((n + n / 10 + 12) + 255) & ~std::size_t{255});
  z_stream& zs = DeflateStream::Fresh();
  zs.next_in = const_cast<Bytef*>(input.data());
  zs.avail_in = ZlibSize(n);
  zs.next_out = out.data();
  zs.avail_out = ZlibSize(out.size());
  while (CCheck(deflate(&zs, Z_FINISH)) != Z_STREAM_END) {
    const std::size_t used = out.size();
    out.resize(used + kGrowStep);
    zs.next_out = out.data() + used;
    zs.avail_out = kGrowStep;
  }
  out.resize(zs.total_out);
}

void ZlibDecompress(std::span<const std::uint8_t> input, std::size_t outEstimate, std::vector<std::uint8_t>& out) {
  const std::size_t step = (input.size() + 255) & ~std::size_t{255};
  out.resize(outEstimate);
  z_stream& zs = InflateStream::Fresh();
  zs.next_in = const_cast<Bytef*>(input.data());
  zs.avail_in = ZlibSize(input.size());
  zs.next_out = out.data();
  zs.avail_out = ZlibSize(out.size());
  // The area only grows while inflate makes progress: a stream that asks for a preset
  // dictionary, is cut short or stalls otherwise would make the loop grow it forever.
  for (;;) {
    const uLong inBefore = zs.total_in, outBefore = zs.total_out;
    const int ret = DCheck(inflate(&zs, Z_NO_FLUSH));
    if (ret == Z_STREAM_END) break;
    if (ret == Z_NEED_DICT || (zs.total_in == inBefore && zs.total_out == outBefore) ||
        (zs.avail_out != 0 && zs.avail_in == 0))
      throw EDecompressionError("error");
    if (zs.avail_out != 0) continue;
    const std::size_t used = zs.total_out;
    out.resize(out.size() + (step == 0 ? kGrowStep : step));
    zs.next_out = out.data() + used;
    zs.avail_out = ZlibSize(out.size() - used);
  }
  out.resize(zs.total_out);
}

bool ZlibDecompressExact(std::span<const std::uint8_t> input, std::size_t size, std::vector<std::uint8_t>& out) {
  libdeflate_decompressor* d = WholeInflater::Get();
  if (d == nullptr || size == 0) return false;
  out.resize(size);
  // No count of bytes produced asked for: anything but exactly `size` bytes is a failure.
  return libdeflate_zlib_decompress(d, input.data(), input.size(), out.data(), size, nullptr) == LIBDEFLATE_SUCCESS;
}

}  // namespace kvt
