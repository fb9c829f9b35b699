#include "tables/KvtCheckString.h"

#include <zlib.h>

namespace kvt {

std::uint32_t Crc32(std::span<const std::uint8_t> data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most 4 GiB per call.
  while (!data.empty()) {
    const std::size_t n = data.size() < 0x4000'0000u ? data.size() : 0x4000'0000u;
    crc = crc32(crc, data.data(), uInt(n));
    data = data.subspan(n);
  }
  return std::uint32_t(crc);
}

platform::AnsiString CheckString(std::span<const std::uint8_t> data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::uint32_t crc = Crc32(data);
  // Bytes b0..b3 little-endian: b0 b1 b2 give four characters, b3 alone two and "==".
  const std::uint32_t first = (crc & 0xFF) << 16 | ((crc >> 8) & 0xFF) << 8 | ((crc >> 16) & 0xFF);
  const std::uint32_t last = (crc >> 24) & 0xFF;
  platform::AnsiString s(8, '=');
  s[0] = kAlphabet[(first >> 18) & 63];
  s[1] = kAlphabet[(first >> 12) & 63];
  s[2] = kAlphabet[(first >> 6) & 63];
  s[3] = kAlphabet[first & 63];
  s[4] = kAlphabet[last >> 2];
  s[5] = kAlphabet[(last & 3) << 4];
  return s;
}

}  // namespace kvt
