// Walks a fuzzed container the way a user would with edb: info, ls of everything, cat of
// every file it lists, and the full check. Damaged input must end in an error message,
// never a crash, a hang or a read outside a buffer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = ScratchFile();
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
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
  std::remove(file.c_str());
  return 0;
}
