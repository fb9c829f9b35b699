#include "tables/KvtCheckString.h"

#include <libdeflate.h>

namespace kvt {

std::uint32_t Crc32(std::span<const std::uint8_t> data) {
  // The CRC-32 of zlib and gzip; libdeflate's folds it with carry-less multiplies, several times
  // the speed of the table-driven one, and every value read is checked with it.
  return libdeflate_crc32(0, data.data(), data.size());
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
