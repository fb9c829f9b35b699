// Reading the published coder vectors and their manifest from the test data folder.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvt::test {

// The trailing slash lets callers append a bare file name.
inline std::string PpmdDataDir() { return std::string(MARNIVALE_TEST_DATA) + "/ppmd/"; }

// A file that cannot be opened gives an empty vector rather than an error, so a caller has to
// check the size or content itself.
inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

struct PpmdVector {
  std::string name;
  std::string kind;  // "chunk", "level2" or "level3"
  unsigned order = 0;
  unsigned memoryMb = 0;
  std::uint32_t infoWord = 0;
  std::size_t inputSize = 0;
  std::size_t outputSize = 0;
  unsigned restarts = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the vector's name for a parameter
// instead of dumping its bytes.
inline void PrintTo(const PpmdVector& v, std::ostream* os) { *os << v.name; }

// A manifest that cannot be opened yields an empty list, while broken JSON or a missing key
// throws.
inline std::vector<PpmdVector> LoadPpmdManifest() {
  std::ifstream f(PpmdDataDir() + "manifest.json");
  std::vector<PpmdVector> list;
  if (!f) return list;
  const nlohmann::json manifest = nlohmann::json::parse(f);
  for (const auto& v : manifest.at("vectors")) {
    PpmdVector p;
    p.name = v.at("name");
    p.kind = v.at("kind");
    p.order = v.at("order");
    p.memoryMb = v.at("memory_mb");
    // The manifest holds this word as hexadecimal text; base 16 accepts it with or without a 0x
    // prefix, so "0x10" and "10" both give 16.
    p.infoWord = static_cast<std::uint32_t>(std::stoul(v.at("info_word").get<std::string>(), nullptr, 16));
    p.inputSize = v.at("input_size");
    p.outputSize = v.at("output_size");
    p.restarts = v.at("restarts");
    list.push_back(p);
  }
  return list;
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on every platform; the
// cast keeps the low eight bits.
inline std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// Text with the repetition of real hint texts: lines built from a small vocabulary.
inline std::vector<std::uint8_t> HintLikeText(std::size_t n, std::uint32_t seed) {
  static const char* const kWords[] = {"Walk", "north", "until", "you", "reach", "the", "waterfall.", "Push",
                                       "red", "lever", "times", "and", "bridge", "opens.", "Level", "Geh",
                                       "nach", "Westen,", "bis", "du", "den", "Wasserfall", "erreichst."};
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v;
  v.reserve(n);
  while (v.size() < n) {
    // Taking the remainder of the raw engine output keeps the text reproducible, as the standard's
    // distributions may differ between libraries.
    const std::string w = kWords[rng() % std::size(kWords)];
    v.insert(v.end(), w.begin(), w.end());
    if (rng() % 9 == 0) {
      v.push_back('\r');
      v.push_back('\n');
    } else {
      v.push_back(' ');
    }
  }
  // The last word or separator can run past n, so the surplus is cut off, possibly in the middle
  // of a word.
  v.resize(n);
  return v;
}

}  // namespace kvt::test
