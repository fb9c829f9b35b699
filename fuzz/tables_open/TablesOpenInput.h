// The input of the tables_open fuzz target: one table's four files in one buffer.
//
//   flags (1): bit 0 -- the dataset gives the table password "pass", else none
//   length of T.dat (3, little-endian) | length of T.idx (3) | length of T.bif (3)
//   T.dat | T.idx | T.bif | the rest is T.bdf
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tables_open {

constexpr std::size_t kPrefix = 10;

struct Files {
  std::uint8_t flags = 0;
  std::string dat, idx, bif, bdf;
};

inline bool Split(const std::uint8_t* data, std::size_t size, Files& out) {
  if (size < kPrefix) return false;
  const auto u24 = [&](std::size_t at) { return std::size_t(data[at]) | std::size_t(data[at + 1]) << 8 | std::size_t(data[at + 2]) << 16; };
  out.flags = data[0];
  const std::size_t n[3] = {u24(1), u24(4), u24(7)};
  std::size_t at = kPrefix;
  std::string* parts[3] = {&out.dat, &out.idx, &out.bif};
  for (int i = 0; i < 3; ++i) {
    if (n[i] > size - at) return false;
    parts[i]->assign(reinterpret_cast<const char*>(data + at), n[i]);
    at += n[i];
  }
  out.bdf.assign(reinterpret_cast<const char*>(data + at), size - at);
  return true;
}

inline std::vector<std::uint8_t> Join(const Files& f) {
  std::vector<std::uint8_t> out(kPrefix);
  out[0] = f.flags;
  const std::size_t n[3] = {f.dat.size(), f.idx.size(), f.bif.size()};
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 3; ++b) out[std::size_t(1 + 3 * i + b)] = std::uint8_t(n[i] >> (8 * b));
  for (const std::string* s : {&f.dat, &f.idx, &f.bif, &f.bdf}) out.insert(out.end(), s->begin(), s->end());
  return out;
}

}  // namespace tables_open
