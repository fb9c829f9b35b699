// Walks a fuzzed container the way a user would with edb: info, ls of everything, cat of
// every file it lists, the full check (tables included), and a dump of every table. Damaged input must end in an error message,
// never a crash, a hang or a read outside a buffer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "container/MapGeometry.h"
#include "container/crypto/Checksums.h"
#include "platform/Bytes.h"
#include "tools/edb/Edb.h"

namespace {

std::string ScratchFile() {
  static const std::string path = "/tmp/edb-walk-fuzz-" + std::to_string(::getpid()) + ".edb";
  return path;
}

int Edb(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::istringstream in;
  std::ostringstream o, e;
  const int code = edb::Run(args, in, o, e);
  if (out) *out = o.str();
  return code;
}

// Mutated bytes almost never keep the header and page checksums right, which would stop
// every walk at the first check. For inputs of odd length the checksums are made right
// again, so the walk reaches the damaged structure behind them (chains, counters, items).
void RepairChecksums(std::vector<std::uint8_t>& b) {
  constexpr std::size_t kPart = 280, kHeader = 256;
  if (b.size() < kPart + kHeader || std::memcmp(b.data() + kPart, "KVSFSSGN", 8) != 0) return;
  std::uint8_t* h = b.data() + kPart;
  const std::int32_t pageSize = platform::LoadI32(h + 16);
  const std::int32_t extent = platform::LoadI32(h + 20);
  if (pageSize >= 544 && pageSize <= (1 << 20) && extent >= 1) {
    const ksfs::TMapGeometry g = ksfs::TMapGeometry::For(pageSize, extent);
    const std::int32_t payload = pageSize - 32;
    for (std::size_t at = kPart + std::size_t(pageSize); at + std::size_t(pageSize) <= b.size(); at += std::size_t(pageSize)) {
      std::uint8_t* page = b.data() + at;
      std::int32_t length = payload;
      switch (page[8]) {
        case 1: length = payload / 512 * 512; break;
        case 2: case 3: length = g.gamMapLength; break;
        case 4: length = g.pfsMapLength; break;
        default: break;
      }
      if (length < 0 || length > payload) continue;
      const std::uint32_t sum = ksfs::PageChecksum(page[10], std::span<const std::uint8_t>(page + 32, std::size_t(length)));
      platform::StoreU32(page + 4, sum);
    }
  }
  std::uint32_t x = 0;
  for (std::size_t o = 12; o < kHeader; o += 4) x ^= platform::LoadU32(h + o);
  platform::StoreU32(h + 8, x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = ScratchFile();
  std::vector<std::uint8_t> bytes(data, data + size);
  if (size % 2 == 1) RepairChecksums(bytes);
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // The seeds that are encrypted use this password; plain ones ignore it.
  const std::vector<std::string> pw = {"--password", "fuzz"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), pw.begin(), pw.end());
    return args;
  };
  Edb({"info", file});
  std::string listing;
  if (Edb(with({"ls", file}), &listing) == edb::kExitOk) {
    std::istringstream lines(listing);
    int files = 0;
    for (std::string line; std::getline(lines, line) && files < 64;) {
      const auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded() || !j.contains("path") || j.value("folder", true)) continue;
      ++files;
      // Windows-1252 names came out as UTF-8 and go back in as UTF-8.
      Edb(with({"cat", file, j["path"].get<std::string>()}));
    }
  }
  Edb(with({"check", file}));
  std::string tables;
  if (Edb(with({"tables", file}), &tables) == edb::kExitOk) {
    std::istringstream lines(tables);
    int count = 0;
    for (std::string name; std::getline(lines, name) && count < 8; ++count) {
      Edb(with({"schema", file, name}));
      Edb(with({"dump", file, name}));
    }
  }
  std::remove(file.c_str());
  return 0;
}
