/*
 * Checks the CRC-32 and the check string made from it against vectors in a JSON file. Inputs are
 * hex texts, optionally repeated, which are turned into bytes before each call.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/Bytes.h"
#include "tables/KvtCheckString.h"

namespace {

// Reads two digits per byte and appends the whole sequence repeat times, so long inputs stay short
// in the file. An odd last digit is dropped.
std::vector<std::uint8_t> FromHex(const std::string& hex, int repeat) {
  std::vector<std::uint8_t> out;
  for (int r = 0; r < repeat; ++r)
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

nlohmann::json Vectors() {
  std::ifstream in(std::string(MARNIVALE_TEST_DATA) + "/crypto/vectors.json");
  // A file that cannot be opened makes parse throw, so the test fails instead of running on no
  // vectors.
  return nlohmann::json::parse(in);
}

}  // namespace

// The CRC's bytes go into Base64 least significant first: "123456789" is "Jjn0yw==", never the
// big-endian "y/Q5Jg==".
TEST(CheckString, PublishedAndOwnVectors) {
  const nlohmann::json v = Vectors();
  int seen = 0;
  for (const auto& c : v["check_string"]["vectors"]) {
    const auto& in = c["input"];
    const auto bytes = FromHex(in["hex"].get<std::string>(), in.value("repeat", 1));
    EXPECT_EQ(kvt::Crc32(bytes), std::stoul(c["crc32"].get<std::string>(), nullptr, 16)) << c["message"];
    const platform::AnsiString s = kvt::CheckString(bytes);
    EXPECT_EQ(s, c["check_string"].get<std::string>()) << c["message"];

    // One length byte and eight characters: four CRC bytes always become eight characters of
    // Base64, padding included.
    std::uint8_t slot[9];
    platform::StoreShortString(slot, sizeof slot, s);
    EXPECT_EQ(FromHex(c["short_string"].get<std::string>(), 1), std::vector<std::uint8_t>(slot, slot + 9));
    ++seen;
  }
  // Without this count, an empty list of vectors would pass unnoticed.
  EXPECT_GE(seen, 4);
  EXPECT_EQ(kvt::CheckString(FromHex("313233343536373839", 1)), "Jjn0yw==");
}

TEST(CheckString, Crc32Vectors) {
  const nlohmann::json v = Vectors();
  for (const auto& c : v["crc32"]["vectors"]) {
    const auto& in = c["input"];
    const auto bytes = FromHex(in["hex"].get<std::string>(), in.value("repeat", 1));
    EXPECT_EQ(kvt::Crc32(bytes), std::stoul(c["crc"].get<std::string>(), nullptr, 16)) << c["message"];
  }
  EXPECT_EQ(kvt::Crc32({}), 0u);
}
