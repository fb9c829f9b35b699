// Throughput of the table engine's compression levels on hint text and on random bytes.
// Level 1 runs beside plain zlib with the same parameters on the same data; levels 2 and 3
// run beside the 7z command's context-model compressor (order 6, 16 MB) on the same file,
// timed as a subprocess, as a reference point.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tables/KvtCompress.h"

namespace {

constexpr std::size_t kSize = 4 << 20;

// Several megabytes of hint text: the published sample text, repeated with small changes so
// the model sees new contexts as well as repeats.
const std::vector<std::uint8_t>& Text() {
  static const std::vector<std::uint8_t> text = [] {
    std::ifstream f(std::string(MARNIVALE_TEST_DATA) + "/ppmd/level2_819201.in", std::ios::binary);
    std::vector<std::uint8_t> sample(std::istreambuf_iterator<char>(f), {});
    if (sample.empty()) sample.assign(1000, 'x');
    std::vector<std::uint8_t> v;
    std::mt19937 rng(1);
    while (v.size() < kSize) {
      const std::size_t at = rng() % sample.size();
      const std::size_t n = std::min<std::size_t>(4096, sample.size() - at);
      v.insert(v.end(), sample.begin() + static_cast<std::ptrdiff_t>(at),
               sample.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    v.resize(kSize);
    return v;
  }();
  return text;
}

const std::vector<std::uint8_t>& Random() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> v(kSize);
    std::mt19937 rng(2);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
  }();
  return data;
}

const std::vector<std::uint8_t>& Data(int which) { return which == 0 ? Text() : Random(); }

void Compress(benchmark::State& state, int level) {
  const auto& in = Data(static_cast<int>(state.range(0)));
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    if (!kvt::kvCompressBuffer(in.data(), static_cast<std::int32_t>(in.size()), level, out))
      state.SkipWithError("compress failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
  state.counters["ratio"] = static_cast<double>(out.size()) / static_cast<double>(in.size());
}

void Decompress(benchmark::State& state, int level) {
  const auto& in = Data(static_cast<int>(state.range(0)));
  std::vector<std::uint8_t> stored, out;
  kvt::kvCompressBuffer(in.data(), static_cast<std::int32_t>(in.size()), level, stored);
  for (auto _ : state) {
    if (!kvt::kvDecompressBuffer(stored.data(), static_cast<std::int32_t>(stored.size()), level,
                                 static_cast<std::int32_t>(in.size()), out))
      state.SkipWithError("decompress failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// Plain zlib with the level-1 parameters, output area sized once.
void RawZlibCompress(benchmark::State& state) {
  const auto& in = Data(static_cast<int>(state.range(0)));
  std::vector<std::uint8_t> out(compressBound(in.size()));
  for (auto _ : state) {
    z_stream s{};
    deflateInit2(&s, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) state.SkipWithError("deflate failed");
    deflateEnd(&s);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void RawZlibDecompress(benchmark::State& state) {
  const auto& in = Data(static_cast<int>(state.range(0)));
  uLongf n = compressBound(in.size());
  std::vector<std::uint8_t> stored(n), out(in.size());
  compress2(stored.data(), &n, in.data(), in.size(), 1);
  for (auto _ : state) {
    z_stream s{};
    inflateInit(&s);
    s.next_in = stored.data();
    s.avail_in = static_cast<uInt>(n);
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    if (inflate(&s, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
    inflateEnd(&s);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// The peer: the 7z command's context-model method at order 6 with 16 MB on the same bytes, one
// process per iteration (its start-up is part of the figure, a few milliseconds).
void PeerSevenZip(benchmark::State& state) {
  const auto& in = Data(static_cast<int>(state.range(0)));
  const bool decompress = state.range(1) != 0;
  const std::string dir = "/tmp/bench_compress_peer_" + std::to_string(::getpid());
  const std::string file = dir + "/data.bin", archive = dir + "/data.7z";
  std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
  {
    std::ofstream f(file, std::ios::binary);
    f.write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size()));
  }
  // Debian's 7zip package installs the command as 7zz; older systems call it 7z.
  const std::string tool = std::system("command -v 7zz > /dev/null 2>&1") == 0 ? "7zz" : "7z";
  const std::string pack = tool + " a -bd -bso0 -bsp0 -t7z -m0=PPMd:o=6:mem=16m '" + archive + "' '" + file + "'";
  const std::string unpack = tool + " e -bd -bso0 -bsp0 -so '" + archive + "' > /dev/null";
  if (decompress && std::system(pack.c_str()) != 0) state.SkipWithError("7z not available");
  for (auto _ : state) {
    if (!decompress) std::remove(archive.c_str());
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system((decompress ? unpack : pack).c_str()) != 0) {
      state.SkipWithError("7z failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::system(("rm -rf " + dir).c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// Model memory per call: the heap each chunk's model takes; zlib's own state for level 1
// is (1 << (windowBits + 2)) + (1 << (memLevel + 9)) bytes for deflate, 32 KB for inflate.
void MemoryPerLevel(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
  state.counters["level1_deflate_KB"] = ((1 << 17) + (1 << 17)) / 1024.0;
  state.counters["level2_model_MB"] = kvt::kLevelDefault.megabytes;
  state.counters["level3_model_MB"] = kvt::kLevelMax.megabytes;
}

}  // namespace

// range(0): 0 text, 1 random.
BENCHMARK_CAPTURE(Compress, level1, kvt::clFastest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RawZlibCompress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decompress, level1, kvt::clFastest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RawZlibDecompress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Compress, level2, kvt::clDefault)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decompress, level2, kvt::clDefault)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Compress, level3, kvt::clMax)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decompress, level3, kvt::clMax)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PeerSevenZip)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MemoryPerLevel)->Iterations(1);

BENCHMARK_MAIN();
