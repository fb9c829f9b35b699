// Page throughput of the container against its two limits, measured in one run: plain
// pwrite/pread of the same bytes to a file (the I/O limit) and raw AES-256 of the same
// payload bytes through the cipher library (the cipher limit). Also the cost of taking
// and giving back single pages through the free-space maps.
#include <benchmark/benchmark.h>
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "container/FreeSpaceManager.h"
#include "container/PageFileManager.h"

namespace {

constexpr std::int32_t kPageSize = 4096;  // the normal page-size class
constexpr std::int32_t kExtent = 8;
constexpr std::int32_t kPages = (64 << 20) / kPageSize;  // 64 MiB of pages
constexpr std::int32_t kPayload = kPageSize - 32;

std::string WorkDir() {
  static const std::string dir = [] {
    auto p = std::filesystem::temp_directory_path() / ("ksfs-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p.string();
  }();
  return dir;
}

std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  return b;
}

// ---- peers ------------------------------------------------------------------------------

void PlainFile(benchmark::State& state, bool write, off_t shift = 0) {
  const std::string path = WorkDir() + "/plain";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  const auto page = Pattern(kPageSize);
  std::vector<std::uint8_t> in(kPageSize);
  for (std::int32_t p = 0; p < kPages; ++p) (void)!::pwrite(fd, page.data(), kPageSize, off_t(p) * kPageSize);
  for (auto _ : state) {
    for (std::int32_t p = 0; p < kPages; ++p) {
      const off_t at = off_t(p) * kPageSize + shift;
      if (write)
        benchmark::DoNotOptimize(::pwrite(fd, page.data(), kPageSize, at));
      else
        benchmark::DoNotOptimize(::pread(fd, in.data(), kPageSize, at));
    }
  }
  ::close(fd);
  std::filesystem::remove(path);
  state.SetBytesProcessed(state.iterations() * std::int64_t(kPages) * kPageSize);
}
void BM_PlainPwrite(benchmark::State& s) { PlainFile(s, true); }
void BM_PlainPread(benchmark::State& s) { PlainFile(s, false); }
// The container's pages sit 280 bytes (the part header) off the file's page grid.
void BM_PlainPwriteShifted(benchmark::State& s) { PlainFile(s, true, 280); }
void BM_PlainPreadShifted(benchmark::State& s) { PlainFile(s, false, 280); }

// The payload of every page, one message per page as the container encrypts it. CBC has
// the same serial dependency as the container's chaining on encryption; ECB shows what the
// cipher does when blocks are independent (as the container's decryption is).
template <typename Mode>
void RawAes(benchmark::State& state) {
  std::vector<std::uint8_t> key(32, 7), iv(16, 0xFF);
  Mode mode;
  if constexpr (std::is_same_v<Mode, CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption> ||
                std::is_same_v<Mode, CryptoPP::ECB_Mode<CryptoPP::AES>::Decryption>)
    mode.SetKey(key.data(), key.size());
  else
    mode.SetKeyWithIV(key.data(), key.size(), iv.data());
  auto buf = Pattern(kPayload);
  for (auto _ : state) {
    for (std::int32_t p = 0; p < kPages; ++p) {
      if constexpr (!std::is_same_v<Mode, CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption> &&
                    !std::is_same_v<Mode, CryptoPP::ECB_Mode<CryptoPP::AES>::Decryption>)
        mode.Resynchronize(iv.data());
      mode.ProcessData(buf.data(), buf.data(), kPayload);
    }
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(kPages) * kPageSize);
}
void BM_RawAesCbcEncrypt(benchmark::State& s) { RawAes<CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption>(s); }
void BM_RawAesEcbEncrypt(benchmark::State& s) { RawAes<CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption>(s); }
void BM_RawAesEcbDecrypt(benchmark::State& s) { RawAes<CryptoPP::ECB_Mode<CryptoPP::AES>::Decryption>(s); }

// ---- the container ----------------------------------------------------------------------

void ContainerPages(benchmark::State& state, bool write, bool encrypted) {
  const std::string path = WorkDir() + "/container";
  auto m = std::make_unique<ksfs::TPageFileManager>(path, ksfs::kOpenCreate, encrypted ? "580371946" : "",
                                                    1LL << 40, false, kPageSize, kExtent);
  m->AddPages(kPages);
  const auto payload = Pattern(kPayload);
  ksfs::TPageBuffer buf(m->PayloadSize());
  buf.Record().PageType = ksfs::ptData;
  const std::uint8_t enc = encrypted ? ksfs::kEncryptionAES256 : ksfs::kEncryptionNone;
  auto writeAll = [&] {
    for (std::int32_t p = 1; p <= kPages; ++p) {
      // WritePage encrypts the caller's buffer in place, so every page starts from plaintext.
      std::memcpy(buf.Data(), payload.data(), kPayload);
      buf.Record().EncryptionType = enc;
      if (!m->WritePage(p, buf.Record())) state.SkipWithError("WritePage failed");
    }
  };
  if (!write) writeAll();
  for (auto _ : state) {
    if (write) {
      writeAll();
    } else {
      for (std::int32_t p = 1; p <= kPages; ++p)
        if (!m->ReadPage(p, buf.Record())) state.SkipWithError("ReadPage failed");
    }
  }
  m.reset();
  std::filesystem::remove(path);
  state.SetBytesProcessed(state.iterations() * std::int64_t(kPages) * kPageSize);
}
void BM_ContainerWrite(benchmark::State& s) { ContainerPages(s, true, false); }
void BM_ContainerRead(benchmark::State& s) { ContainerPages(s, false, false); }
void BM_ContainerWriteEncrypted(benchmark::State& s) { ContainerPages(s, true, true); }
void BM_ContainerReadEncrypted(benchmark::State& s) { ContainerPages(s, false, true); }

// ---- free-space maps --------------------------------------------------------------------

constexpr std::int32_t kSinglePages = 1000000;

struct Space {
  Space() {
    // A disk container: the pages handed out are never written, so the file stays sparse.
    m = std::make_unique<ksfs::TPageFileManager>(WorkDir() + "/space", ksfs::kOpenCreate, "", -1, false, kPageSize,
                                                 kExtent);
    f = std::make_unique<ksfs::TFreeSpaceManager>(*m);
  }
  ~Space() {
    f.reset();
    m.reset();
    for (const char* name : {"space", "space1", "space2", "space3"}) std::filesystem::remove(WorkDir() + "/" + name);
  }
  std::vector<std::int32_t> TakeAll(benchmark::State& state) {
    std::vector<std::int32_t> pages;
    pages.reserve(kSinglePages);
    ksfs::TIntegerArray got;
    std::int32_t hint = 1;
    for (std::int32_t i = 0; i < kSinglePages; ++i) {
      if (!f->GetPages(1, hint, false, got)) state.SkipWithError("GetPages failed");
      hint = got[0] + 1;
      pages.push_back(got[0]);
    }
    return pages;
  }
  std::unique_ptr<ksfs::TPageFileManager> m;
  std::unique_ptr<ksfs::TFreeSpaceManager> f;
};

// Each runs once: the state it measures (an empty container, a million taken pages) is
// used up by the measurement.
void BM_GetPagesSingle(benchmark::State& state) {
  Space s;
  for (auto _ : state) benchmark::DoNotOptimize(s.TakeAll(state));
  state.counters["per_page"] =
      benchmark::Counter(double(kSinglePages) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FreePagesSingle(benchmark::State& state) {
  Space s;
  const auto pages = s.TakeAll(state);
  for (auto _ : state)
    for (std::int32_t p : pages) s.f->FreePages(std::span(&p, 1));
  state.counters["per_page"] =
      benchmark::Counter(double(kSinglePages) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_PlainPwrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPwriteShifted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPreadShifted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawAesCbcEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawAesEcbEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawAesEcbDecrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerWriteEncrypted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerReadEncrypted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetPagesSingle)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FreePagesSingle)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(WorkDir());
  return 0;
}
