// Loading a Wine system.reg of real size (several megabytes) in one pass, against the floor
// of merely finding every line of the same bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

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

// Prints the runs as usual, then the parse against the line scan of the same run: median
// times when repetitions are asked for, else the single figures. The loader aims to stay
// within 20 times the scan.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, as the library's own reporter does by default.
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type != Run::RT_Iteration && !median) continue;
      const std::string name = r.run_name.function_name;
      if (median || !medians_.count(name)) times_[name] = r.GetAdjustedRealTime();
      if (median) medians_.insert(name);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto parse = times_.find("BM_ParseSystemReg"), scan = times_.find("BM_PeerFindLines");
    if (parse == times_.end() || scan == times_.end() || scan->second <= 0) return;
    std::printf("parse %.2f ms, line scan %.3f ms: %.1f times the line scan (aim: under 20)\n", parse->second,
                scan->second, parse->second / scan->second);
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
