/*
 * Expands a 32-byte key into the 15 round keys of AES-256 and encrypts with them, one block at a
 * time or as a feedback chain over a buffer. SetKey fills schedule_, which EncryptBlock and
 * ChainEncrypt then only read, so it must run before them and again after Wipe. On builds other
 * than x86-64 the methods are empty and Available returns false, so callers have to ask it first.
 */
#include "container/crypto/AesNi.h"

#include <cryptopp/misc.h>

#if defined(__x86_64__)
#include <emmintrin.h>
#include <wmmintrin.h>
// Lets the compiler use AES instructions in the marked functions alone, so the rest of the program
// still runs on processors without them.
#define KSFS_AESNI_TARGET __attribute__((target("aes,sse2")))
#endif

namespace ksfs {

#if defined(__x86_64__)
namespace {

// Turns each 32-bit word into the XOR of itself and all lower words, as the key expansion needs:
// words 1, 2, 4, 8 become 1, 3, 7, 15.
KSFS_AESNI_TARGET inline __m128i SpreadLeft(__m128i a) {
  __m128i t = _mm_slli_si128(a, 4);
  a = _mm_xor_si128(a, t);
  t = _mm_slli_si128(t, 4);
  a = _mm_xor_si128(a, t);
  t = _mm_slli_si128(t, 4);
  return _mm_xor_si128(a, t);
}

// The even round keys take the rotated, substituted last word with the round constant; the
// odd ones the substituted last word alone.
KSFS_AESNI_TARGET inline __m128i EvenKey(__m128i prev, __m128i assist) {
  return _mm_xor_si128(SpreadLeft(prev), _mm_shuffle_epi32(assist, 0xff));
}
// 0xaa copies word 2 of the assist result, which is substituted but not rotated; EvenKey's 0xff
// copies word 3, which is both.
KSFS_AESNI_TARGET inline __m128i OddKey(__m128i prev, __m128i even) {
  return _mm_xor_si128(SpreadLeft(prev), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(even, 0x00), 0xaa));
}

}  // namespace

bool TAesNi256::Available() { return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2"); }

KSFS_AESNI_TARGET void TAesNi256::SetKey(const std::uint8_t* key) {
  __m128i* ks = reinterpret_cast<__m128i*>(schedule_);
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
  ks[0] = a;
  ks[1] = b;
// A macro and not a loop, because the key assist instruction takes its round constant as an
// immediate that must be known at compile time.
#define KSFS_AES_ROUND_PAIR(i, rcon)                          \
  a = EvenKey(a, _mm_aeskeygenassist_si128(b, rcon));         \
  ks[i] = a;                                                  \
  if ((i) + 1 < 15) {                                         \
    b = OddKey(b, a);                                         \
    ks[(i) + 1] = b;                                          \
  }
  KSFS_AES_ROUND_PAIR(2, 0x01)
  KSFS_AES_ROUND_PAIR(4, 0x02)
  KSFS_AES_ROUND_PAIR(6, 0x04)
  KSFS_AES_ROUND_PAIR(8, 0x08)
  KSFS_AES_ROUND_PAIR(10, 0x10)
  KSFS_AES_ROUND_PAIR(12, 0x20)
  a = EvenKey(a, _mm_aeskeygenassist_si128(b, 0x40));
  // The six pairs fill ks[2] to ks[13]; the fifteenth key has no odd partner.
  ks[14] = a;
#undef KSFS_AES_ROUND_PAIR
}

KSFS_AESNI_TARGET void TAesNi256::EncryptBlock(const std::uint8_t* in, std::uint8_t* out) const {
  const __m128i* ks = reinterpret_cast<const __m128i*>(schedule_);
  // The input is loaded whole before out is written, so in and out may be the same block.
  __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), ks[0]);
  for (int r = 1; r < 14; ++r) x = _mm_aesenc_si128(x, ks[r]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_aesenclast_si128(x, ks[14]));
}

KSFS_AESNI_TARGET void TAesNi256::ChainEncrypt(std::uint8_t* data, std::size_t blocks, std::uint8_t* feedback) const {
  const __m128i* ks = reinterpret_cast<const __m128i*>(schedule_);
  // Local copies spare reloading the keys after each store through data, which the compiler must
  // assume could overlap schedule_.
  const __m128i k0 = ks[0], k1 = ks[1], k2 = ks[2], k3 = ks[3], k4 = ks[4], k5 = ks[5], k6 = ks[6], k7 = ks[7];
  const __m128i k8 = ks[8], k9 = ks[9], k10 = ks[10], k11 = ks[11], k12 = ks[12], k13 = ks[13], k14 = ks[14];
  __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(feedback));
  for (std::size_t i = 0; i < blocks; ++i, data += 16) {
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), f);
    x = _mm_xor_si128(x, k0);
    x = _mm_aesenc_si128(x, k1);
    x = _mm_aesenc_si128(x, k2);
    x = _mm_aesenc_si128(x, k3);
    x = _mm_aesenc_si128(x, k4);
    x = _mm_aesenc_si128(x, k5);
    x = _mm_aesenc_si128(x, k6);
    x = _mm_aesenc_si128(x, k7);
    x = _mm_aesenc_si128(x, k8);
    x = _mm_aesenc_si128(x, k9);
    x = _mm_aesenc_si128(x, k10);
    x = _mm_aesenc_si128(x, k11);
    x = _mm_aesenc_si128(x, k12);
    x = _mm_aesenc_si128(x, k13);
    x = _mm_aesenclast_si128(x, k14);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data), x);
    // The new feedback mixes this ciphertext into the old feedback. As it is handed back at the
    // end, a buffer may be encrypted in several calls with the same result as in one.
    f = _mm_xor_si128(f, x);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(feedback), f);
}

#else

bool TAesNi256::Available() { return false; }
void TAesNi256::SetKey(const std::uint8_t*) {}
void TAesNi256::EncryptBlock(const std::uint8_t*, std::uint8_t*) const {}
void TAesNi256::ChainEncrypt(std::uint8_t*, std::size_t, std::uint8_t*) const {}

#endif

// A plain memset just before destruction could be optimised away; this library call is made not to
// be.
void TAesNi256::Wipe() { CryptoPP::SecureWipeBuffer(schedule_, sizeof schedule_); }

}  // namespace ksfs
