// How a fuzz input becomes container files on disk. Byte 0: bit 0 = open with the password
// "pw", bits 1-2 = number of part files - 1, bit 3 = uniform allocation, bit 4 = mend the
// container header checksum of part 0. Then every part but the last as a 32-bit
// little-endian length and its bytes; the last part takes the rest. Parts are named
// "c", "c1", "c2", "c3" in one folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzinput {

struct Layout {
  bool password = false;
  bool mendHeader = false;
  std::vector<std::string> parts;
};

inline Layout Split(const std::uint8_t* data, std::size_t size) {
  Layout l;
  if (size == 0) return l;
  l.password = data[0] & 1;
  l.mendHeader = data[0] & 16;
  const int count = 1 + ((data[0] >> 1) & 3);
  std::size_t at = 1;
  for (int i = 0; i < count; ++i) {
    std::size_t n = size - at;
    if (i + 1 < count) {
      if (size - at < 4) break;
      const std::uint32_t len = std::uint32_t(data[at]) | std::uint32_t(data[at + 1]) << 8 |
                                std::uint32_t(data[at + 2]) << 16 | std::uint32_t(data[at + 3]) << 24;
      at += 4;
      n = len < size - at ? len : size - at;
    }
    l.parts.emplace_back(reinterpret_cast<const char*>(data + at), n);
    at += n;
  }
  return l;
}

inline std::string Join(const Layout& l) {
  std::string out(1, static_cast<char>((l.password ? 1 : 0) | ((l.parts.size() - 1) << 1) | (l.mendHeader ? 16 : 0)));
  for (std::size_t i = 0; i < l.parts.size(); ++i) {
    if (i + 1 < l.parts.size()) {
      const auto n = static_cast<std::uint32_t>(l.parts[i].size());
      for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>(n >> (8 * b)));
    }
    out += l.parts[i];
  }
  return out;
}

}  // namespace fuzzinput
