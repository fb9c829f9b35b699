// Page cipher, checksums and password block against published vectors and the chaining
// rules (feedback restarts per message, tail block, in-place decryption).
#include <cryptopp/aes.h>
#include <cryptopp/cpu.h>
#include <cryptopp/ripemd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <span>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>

#include "container/KSFSError.h"
#include "container/crypto/Checksums.h"
#include "container/crypto/PageCipher.h"
#include "container/crypto/PasswordBlock.h"
#include "platform/Bytes.h"

namespace ksfs {
namespace {

using Bytes = std::vector<std::uint8_t>;

nlohmann::json Vectors() {
  std::ifstream in(std::string(MARNIVALE_TEST_DATA) + "/crypto/vectors.json");
  return nlohmann::json::parse(in);
}

Bytes Hex(const std::string& h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return out;
}

Bytes Input(const nlohmann::json& in) {
  Bytes one = Hex(in.at("hex").get<std::string>());
  const int repeat = in.contains("repeat") ? in.at("repeat").get<int>() : 1;
  Bytes out;
  out.reserve(one.size() * static_cast<std::size_t>(repeat));
  for (int i = 0; i < repeat; ++i) out.insert(out.end(), one.begin(), one.end());
  return out;
}

std::uint32_t Number(const nlohmann::json& v) { return static_cast<std::uint32_t>(std::stoul(v.get<std::string>(), nullptr, 16)); }

Bytes Of(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(CryptoVectors, PrimitivesMatchPublishedValues) {
  const auto v = Vectors();
  for (const auto& b : v.at("aes256_block")) {
    const Bytes key = Hex(b.at("key")), pt = Hex(b.at("plaintext")), ct = Hex(b.at("ciphertext"));
    CryptoPP::AES::Encryption enc(key.data(), key.size());
    Bytes out(16);
    enc.ProcessBlock(pt.data(), out.data());
    EXPECT_EQ(out, ct) << b.at("source");
  }
  for (const auto& r : v.at("ripemd256").at("vectors")) {
    const Bytes in = Input(r.at("input"));
    Bytes digest(32);
    CryptoPP::RIPEMD256().CalculateDigest(digest.data(), in.data(), in.size());
    EXPECT_EQ(digest, Hex(r.at("digest"))) << r.at("message");
  }
}

Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 37 + (i >> 3));
  return b;
}

TEST(CryptoVectors, PageChecksums) {
  const auto v = Vectors();
  for (const auto& c : v.at("crc16_arc").at("vectors")) {
    const Bytes in = Input(c.at("input"));
    EXPECT_EQ(Crc16Arc(in), Number(c.at("crc"))) << c.at("message");
    EXPECT_EQ(PageChecksum(kChecksumCrc16, in), Number(c.at("crc")));
  }
  for (const auto& c : v.at("xor32_checksum").at("vectors")) {
    const Bytes in = Input(c.at("input"));
    EXPECT_EQ(XorChecksum32(in), Number(c.at("checksum"))) << c.at("message");
    Bytes stored(4);
    platform::StoreU32(stored.data(), PageChecksum(kChecksumXor32, in));
    EXPECT_EQ(stored, Hex(c.at("stored"))) << c.at("message");
  }
  // Copying and summing in one pass: the same sum, the bytes copied and nothing beyond them.
  for (std::size_t n : {0u, 3u, 4u, 31u, 32u, 33u, 67u, 4064u}) {
    const Bytes src = Pattern(n, static_cast<std::uint8_t>(n + 1));
    Bytes dst(n + 1, 0xEE);
    EXPECT_EQ(CopyXorChecksum32(dst.data(), src.data(), n), XorChecksum32(src)) << n;
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + std::ptrdiff_t(n)), src) << n;
    EXPECT_EQ(dst[n], 0xEE) << n;
  }
  // Unknown checksum types carry no check at all.
  EXPECT_TRUE(PageChecksumMatches(2, Of("abcd"), 0xDEADBEEF));
  EXPECT_FALSE(PageChecksumMatches(kChecksumXor32, Of("abcd"), 0xDEADBEEF));
}

// The chaining mode written out block by block from the primitives, as a model.
struct Model {
  explicit Model(std::string_view pw) {
    Bytes key(32);
    CryptoPP::RIPEMD256().CalculateDigest(key.data(), reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size());
    enc.SetKey(key.data(), 32);
    dec.SetKey(key.data(), 32);
    Bytes ones(16, 0xFF);
    v.resize(16);
    enc.ProcessBlock(ones.data(), v.data());
  }
  Bytes Encrypt(Bytes m) const {
    Bytes f = v, t(16);
    std::size_t i = 0;
    for (; i + 16 <= m.size(); i += 16) {
      for (int j = 0; j < 16; ++j) t[j] = m[i + j] ^ f[j];
      enc.ProcessBlock(t.data(), &m[i]);
      for (int j = 0; j < 16; ++j) f[j] ^= m[i + j];
    }
    enc.ProcessBlock(f.data(), t.data());
    for (std::size_t j = 0; i + j < m.size(); ++j) m[i + j] ^= t[j];
    return m;
  }
  Bytes Decrypt(Bytes m) const {
    Bytes f = v, t(16), c(16);
    std::size_t i = 0;
    for (; i + 16 <= m.size(); i += 16) {
      std::copy(m.begin() + i, m.begin() + i + 16, c.begin());
      dec.ProcessBlock(c.data(), t.data());
      for (int j = 0; j < 16; ++j) m[i + j] = t[j] ^ f[j];
      for (int j = 0; j < 16; ++j) f[j] ^= c[j];
    }
    enc.ProcessBlock(f.data(), t.data());
    for (std::size_t j = 0; i + j < m.size(); ++j) m[i + j] ^= t[j];
    return m;
  }
  CryptoPP::AES::Encryption enc;
  CryptoPP::AES::Decryption dec;
  Bytes v;
};

TEST(PageCipher, MatchesTheBlockwiseModelForEveryLengthAndPasswordKind) {
  // A user password and a PageKey: 32 bytes and a zero byte, which must be used whole.
  std::string pageKey(32, '\x5a');
  pageKey.push_back('\0');
  for (const std::string& pw : {std::string("580371946"), pageKey}) {
    const Model model(pw);
    TPageCipher cipher(pw);
    for (std::size_t n : {0u, 1u, 4u, 15u, 16u, 20u, 31u, 32u, 33u, 100u, 512u, 4064u}) {
      const Bytes plain = Pattern(n, static_cast<std::uint8_t>(n));
      Bytes c = plain;
      cipher.Encrypt(c);
      EXPECT_EQ(c, model.Encrypt(plain)) << n;
      EXPECT_EQ(model.Decrypt(c), plain) << n;
      // Out of place, and in place; either way the checksum of the ciphertext comes along.
      Bytes apart(n + 1, 0xEE);
      EXPECT_EQ(cipher.DecryptTo(c.data(), apart.data(), n), XorChecksum32(c)) << n;
      EXPECT_EQ(Bytes(apart.begin(), apart.begin() + std::ptrdiff_t(n)), plain) << n;
      EXPECT_EQ(apart[n], 0xEE) << n;
      const std::uint32_t sum = XorChecksum32(c);
      EXPECT_EQ(cipher.DecryptTo(c.data(), c.data(), n), sum) << n;
      EXPECT_EQ(c, plain) << n;
    }
  }
  // Dropping the zero byte of the PageKey gives another key.
  Bytes a = Pattern(32, 1), b = a;
  ASSERT_TRUE(ChainEncrypt(pageKey, a));
  ASSERT_TRUE(ChainEncrypt(std::string_view(pageKey.data(), 32), b));
  EXPECT_NE(a, b);
}

TEST(PageCipher, TwentyBytesAreOneBlockAndAFourByteTail) {
  const std::string pw = "secret";
  const Model m(pw);
  const Bytes plain = Pattern(20, 9);
  Bytes c = plain;
  ASSERT_TRUE(ChainEncrypt(pw, c));
  // Block: E_K(P xor V); tail: P xor E_K(C xor V).
  Bytes x(16), first(16);
  for (int j = 0; j < 16; ++j) x[j] = plain[j] ^ m.v[j];
  m.enc.ProcessBlock(x.data(), first.data());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), c.begin()));
  Bytes f(16), t(16);
  for (int j = 0; j < 16; ++j) f[j] = first[j] ^ m.v[j];
  m.enc.ProcessBlock(f.data(), t.data());
  for (int j = 0; j < 4; ++j) EXPECT_EQ(c[16 + j], plain[16 + j] ^ t[j]);
}

TEST(PageCipher, EveryMessageRestartsTheFeedbackAndEmptyPasswordsFail) {
  const Bytes plain = Pattern(64, 3);
  Bytes a = plain, b = plain;
  TCipherKeyCache cache;
  cache.Get("pw").Encrypt(a);
  cache.Get("pw").Encrypt(b);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, plain);
  EXPECT_EQ(cache.Size(), 1u);
  Bytes c = plain;
  ASSERT_TRUE(ChainEncrypt("pw", c));
  EXPECT_EQ(a, c);  // the cached cipher is the one-shot cipher
  cache.Wipe();
  EXPECT_EQ(cache.Size(), 0u);

  Bytes empty;
  EXPECT_TRUE(ChainEncrypt("pw", empty));
  EXPECT_TRUE(empty.empty());
  Bytes d = plain;
  EXPECT_FALSE(ChainEncrypt("", d));
  EXPECT_FALSE(ChainDecrypt("", d));
  EXPECT_EQ(d, plain);
}

TEST(PageCipher, ThreadsSharingOneCipherGetWhatOneThreadGets) {
  // Values are enciphered and deciphered on pool threads with the table's one cipher, side by
  // side with the thread that owns the table; every call must give what a lone call gives.
  // Without AES instructions the block code works in space inside its object, and threads
  // sharing one object corrupt each other's output and the heap: that path is the one run.
  CryptoPP::HasAESNI();
  const bool hadAesInstructions = CryptoPP::g_hasAESNI;
  CryptoPP::g_hasAESNI = false;
  struct Restore {
    bool value;
    ~Restore() { CryptoPP::g_hasAESNI = value; }
  } restore{hadAesInstructions};
  const TPageCipher cipher("shared");
  std::vector<Bytes> plain, expected;
  for (std::size_t n : {16u, 37u, 512u, 4096u, 4100u}) {
    plain.push_back(Pattern(n, std::uint8_t(n)));
    expected.push_back(plain.back());
    cipher.Encrypt(expected.back());
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 300; ++round) {
        const std::size_t k = std::size_t(t + round) % plain.size();
        Bytes m = plain[k];
        if (round % 3 == 0) {
          std::vector<Bytes> several(3, plain[k]);
          std::vector<std::span<std::uint8_t>> spans(several.begin(), several.end());
          cipher.EncryptSeveral(spans);
          for (const Bytes& one : several) wrong += one != expected[k];
          m = several[0];
        } else {
          cipher.Encrypt(m);
          wrong += m != expected[k];
        }
        cipher.Decrypt(m);  // in place: uses the scratch space of the set it holds
        wrong += m != plain[k];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(PageCipher, CacheKeepsFewKeysAndDropsTheLeastRecentlyUsed) {
  TCipherKeyCache cache(2);
  Bytes a = Pattern(32, 1), expectA = a;
  cache.Get("a").Encrypt(a);
  cache.Get("b");
  cache.Get("a");
  cache.Get("c");  // drops "b", the least recently used
  EXPECT_EQ(cache.Size(), 2u);
  cache.Get("a").Decrypt(a);
  EXPECT_EQ(a, expectA);
}

// A password block made by hand from a known MasterKey, so the outcome of a wrong password
// is fixed.
std::array<std::uint8_t, kPasswordBlockSize> KnownBlock(std::string_view pw, const Bytes& master) {
  std::array<std::uint8_t, kPasswordBlockSize> block{};
  std::copy(master.begin(), master.end(), block.begin());
  ChainEncrypt(pw, std::span(block.data(), 32));
  platform::StoreU32(block.data() + 64, Crc16Arc(master));
  return block;
}

TEST(PasswordBlock, CheckDecryptsTheMasterKeyAndComparesAllCrcBits) {
  const Bytes master = Pattern(32, 77);
  auto block = KnownBlock("580371946", master);
  std::string key;
  ASSERT_TRUE(CheckPasswordBlock(block, "580371946", &key));
  ASSERT_EQ(key.size(), kPageKeySize);
  EXPECT_EQ(Bytes(key.begin(), key.begin() + 32), master);
  EXPECT_EQ(key.back(), '\0');

  EXPECT_FALSE(CheckPasswordBlock(block, "580371947", &key));
  EXPECT_EQ(key.size(), kPageKeySize);  // the key is produced, right or wrong
  std::string none = "untouched";
  EXPECT_FALSE(CheckPasswordBlock(block, "", &none));
  EXPECT_EQ(none, "untouched");

  // The CRC is zero-extended: a set bit in its upper half makes the check fail.
  block[66] = 1;
  EXPECT_FALSE(CheckPasswordBlock(block, "580371946", nullptr));
}

TEST(PasswordBlock, BuiltBlocksCheckAndLimitPasswordsTo32Bytes) {
  std::array<std::uint8_t, kPasswordBlockSize> a{}, b{};
  const std::string pw32(32, 'x');
  BuildPasswordBlock(pw32, a);
  BuildPasswordBlock(pw32, b);
  std::string ka, kb;
  EXPECT_TRUE(CheckPasswordBlock(a, pw32, &ka));
  EXPECT_TRUE(CheckPasswordBlock(b, pw32, &kb));
  EXPECT_NE(ka, kb);  // a fresh MasterKey each time
  EXPECT_TRUE(std::all_of(a.begin() + 32, a.begin() + 64, [](auto c) { return c == 0; }));
  EXPECT_TRUE(std::all_of(a.begin() + 66, a.end(), [](auto c) { return c == 0; }));
  try {
    BuildPasswordBlock(std::string(33, 'x'), a);
    FAIL() << "33 bytes accepted";
  } catch (const EKSFSError& e) {
    EXPECT_STREQ(e.what(), "Password length should be shorter then 32");
  }
}

}  // namespace
}  // namespace ksfs
