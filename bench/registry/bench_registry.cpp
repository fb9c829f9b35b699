// Loading a Wine system.reg of real size (several megabytes) in one pass, against the floor
// of merely finding every line of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "platform/Registry.h"

namespace {

// A system.reg shaped like a real prefix's: many keys with a time line, strings with escapes,
// dwords, and long hex values over continuation lines.
const std::string& SystemReg() {
  static const std::string text = [] {
    std::string s = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n";
    for (int k = 0; s.size() < 6'000'000; ++k) {
      s += "[Software\\\\Classes\\\\CLSID\\\\{" + std::to_string(10000000 + k) +
           "-0000-0000-C000-000000000046}\\\\InprocServer32] 1700000000\n#time=1da0f5a3c2b1e00\n";
      s += "@=\"C:\\\\windows\\\\system32\\\\ole32.dll\"\n";
      s += "\"ThreadingModel\"=\"Both\"\n";
      s += "\"Flags\"=dword:000000" + std::to_string(10 + k % 90) + "\n";
      s += "\"Path\"=str(2):\"%SystemRoot%\\\\system32\\\\M\\x00e4rz\"\n";
      if (k % 4 == 0) {
        s += "\"Data\"=hex:";
        for (int b = 0; b < 96; ++b) s += (b % 24 == 23) ? "ab,\\\n  " : "ab,";
        s += "00\n";
      }
      s += "\n";
    }
    return s;
  }();
  return text;
}

void BM_ParseSystemReg(benchmark::State& state) {
  const std::string& text = SystemReg();
  for (auto _ : state) {
    platform::Registry r = platform::Registry::Parse(text, "system.reg");
    benchmark::DoNotOptimize(r.KeyCount());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ParseSystemReg)->Unit(benchmark::kMillisecond);

// Peer: the least any line-oriented reader must do, one memchr per line.
void BM_PeerFindLines(benchmark::State& state) {
  const std::string& text = SystemReg();
  for (auto _ : state) {
    std::size_t lines = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
      const void* nl = std::memchr(p, '\n', std::size_t(end - p));
      p = nl ? static_cast<const char*>(nl) + 1 : end;
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_PeerFindLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
