// kvpack: filter from standard input to standard output through the table engine's
// compression, to make stored values and single coded chunks inspectable.
//
//   kvpack --level 1|2|3                  compress as kvCompressBuffer
//   kvpack -d --level 1|2|3 --size N      decompress as kvDecompressBuffer, expecting N bytes
//   kvpack --order O --memory MB          code one raw chunk (information word + coder output)
//   kvpack -d --chunk --size N            decode one raw chunk of at most N bytes
//
// Exit status: 0 success, 1 when the routine reports failure, 2 for a usage error.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tables/KvtCompress.h"
#include "tables/ppmd/ChunkCoder.h"

namespace {

int Usage() {
  std::cerr << "usage: kvpack [-d] --level 1|2|3 [--size N] < in > out\n"
               "       kvpack --order 2..16 --memory 1..256 < in > out\n"
               "       kvpack -d --chunk --size N < in > out\n";
  return 2;
}

bool ParseNumber(const char* text, long long low, long long high, long long& value) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
  value = v;
  return true;
}

std::vector<std::uint8_t> ReadAll() {
  std::vector<std::uint8_t> data;
  std::uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) data.insert(data.end(), buf, buf + n);
  return data;
}

bool WriteAll(const std::vector<std::uint8_t>& data) {
  return std::fwrite(data.data(), 1, data.size(), stdout) == data.size() && std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool decode = false, chunk = false;
  long long level = -1, size = -1, order = -1, memory = -1;
  std::vector<std::string> seen;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    // An option given twice would silently lose its first value.
    if (std::find(seen.begin(), seen.end(), arg) != seen.end()) return Usage();
    seen.push_back(arg);
    if (arg == "-d") {
      decode = true;
    } else if (arg == "--chunk") {
      chunk = true;
    } else if (arg == "--level" && hasValue) {
      if (!ParseNumber(argv[++i], 1, 3, level)) return Usage();
    } else if (arg == "--size" && hasValue) {
      if (!ParseNumber(argv[++i], 0, INT32_MAX, size)) return Usage();
    } else if (arg == "--order" && hasValue) {
      if (!ParseNumber(argv[++i], 2, 16, order)) return Usage();
    } else if (arg == "--memory" && hasValue) {
      if (!ParseNumber(argv[++i], 1, 256, memory)) return Usage();
    } else {
      return Usage();
    }
  }

  std::vector<std::uint8_t> in = ReadAll();
  std::vector<std::uint8_t> out;
  bool ok = false;
  if (!decode && level > 0 && !chunk && order < 0 && memory < 0 && size < 0) {
    if (in.size() > INT32_MAX) return 1;
    ok = kvt::kvCompressBuffer(in.data(), static_cast<std::int32_t>(in.size()), static_cast<int>(level), out);
  } else if (decode && level > 0 && !chunk && size >= 0 && order < 0 && memory < 0) {
    if (in.size() > INT32_MAX) return 1;
    ok = kvt::kvDecompressBuffer(in.data(), static_cast<std::int32_t>(in.size()), static_cast<int>(level),
                                 static_cast<std::int32_t>(size), out);
  } else if (!decode && level < 0 && !chunk && order > 0 && memory > 0 && size < 0) {
    ok = kvt::ppmd::EncodeChunk(in, static_cast<unsigned>(order), static_cast<unsigned>(memory), out);
  } else if (decode && chunk && level < 0 && size >= 0 && order < 0 && memory < 0) {
    out.resize(static_cast<std::size_t>(size));
    std::size_t produced = 0;
    ok = kvt::ppmd::DecodeChunk(in, out, produced);
    out.resize(produced);
  } else {
    return Usage();
  }
  if (!ok) return 1;
  return WriteAll(out) ? 0 : 1;
}
