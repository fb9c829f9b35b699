// The processor-instruction AES must give the library's ciphertext, or the page cipher
// silently falls back to the library (correct but slow); this catches a broken key schedule.
#include <gtest/gtest.h>

#include <cryptopp/aes.h>

#include <vector>

#include "container/crypto/AesNi.h"

namespace ksfs {
namespace {

TEST(AesNi, MatchesTheLibraryBlockByBlockAndAlongTheChain) {
  if (!TAesNi256::Available()) GTEST_SKIP() << "no AES instructions";
  for (int seed = 0; seed < 4; ++seed) {
    std::uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = std::uint8_t(seed * 97 + i * 13 + (seed == 3 ? 0xF0 : 0));
    CryptoPP::AES::Encryption lib(key, sizeof key);
    TAesNi256 ni;
    ni.SetKey(key);

    std::vector<std::uint8_t> data(16 * 40);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 31 + seed);
    std::uint8_t one[16];
    std::uint8_t expected[16];
    ni.EncryptBlock(data.data(), one);
    lib.ProcessBlock(data.data(), expected);
    EXPECT_TRUE(std::equal(one, one + 16, expected)) << seed;

    // C = E(P xor F), F = C xor F, with the library one block at a time.
    std::vector<std::uint8_t> model = data;
    std::uint8_t f[16], fm[16];
    for (int i = 0; i < 16; ++i) f[i] = fm[i] = std::uint8_t(0xA5 ^ i);
    for (std::size_t at = 0; at < model.size(); at += 16) {
      std::uint8_t x[16];
      for (int i = 0; i < 16; ++i) x[i] = model[at + i] ^ fm[i];
      lib.ProcessBlock(x, &model[at]);
      for (int i = 0; i < 16; ++i) fm[i] ^= model[at + i];
    }
    ni.ChainEncrypt(data.data(), data.size() / 16, f);
    EXPECT_EQ(data, model) << seed;
    EXPECT_TRUE(std::equal(f, f + 16, fm)) << seed;
  }
}

}  // namespace
}  // namespace ksfs
