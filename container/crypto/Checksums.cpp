#include "container/crypto/Checksums.h"

#include <array>
#include <bit>
#include <cstring>

#include "platform/Bytes.h"

namespace ksfs {
namespace {

constexpr std::array<std::uint16_t, 256> MakeCrc16Table() {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t c = static_cast<std::uint16_t>(i);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<std::uint16_t>((c >> 1) ^ 0xA001) : static_cast<std::uint16_t>(c >> 1);
    t[i] = c;
  }
  return t;
}
constexpr auto kCrc16Table = MakeCrc16Table();

}  // namespace

std::uint16_t Crc16Arc(std::span<const std::uint8_t> data) {
  std::uint16_t crc = 0;
  for (std::uint8_t b : data) crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrc16Table[(crc ^ b) & 0xFF]);
  return crc;
}

namespace {

// Sixteen bytes as two 64-bit lanes, which the compiler keeps in one vector register.
typedef std::uint64_t Lanes __attribute__((vector_size(16)));

Lanes Load16(const std::uint8_t* p) {
  Lanes v;
  std::memcpy(&v, p, 16);
  return v;
}

// The XOR of the 32-bit words of a block of words XORed together, in the format's order.
std::uint32_t Fold(Lanes v) {
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t x = v[0] ^ v[1];
    return static_cast<std::uint32_t>(x) ^ static_cast<std::uint32_t>(x >> 32);
  } else {
    std::uint8_t b[16];
    std::memcpy(b, &v, 16);
    return platform::LoadU32(b) ^ platform::LoadU32(b + 4) ^ platform::LoadU32(b + 8) ^ platform::LoadU32(b + 12);
  }
}

// Words of fewer than 16 bytes (the floor of n / 4 of them).
std::uint32_t XorWords(const std::uint8_t* p, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 4 <= n; i += 4) sum ^= platform::LoadU32(p + i);
  return sum;
}

}  // namespace

std::uint32_t XorChecksum32(std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  const std::size_t n = data.size();
  // 64 bytes a step into four independent accumulators: the XOR of the words is the same
  // in any grouping.
  Lanes a0 = {0, 0}, a1 = {0, 0}, a2 = {0, 0}, a3 = {0, 0};
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    a0 ^= Load16(p + i);
    a1 ^= Load16(p + i + 16);
    a2 ^= Load16(p + i + 32);
    a3 ^= Load16(p + i + 48);
  }
  for (; i + 16 <= n; i += 16) a0 ^= Load16(p + i);
  return Fold(a0 ^ a1 ^ a2 ^ a3) ^ XorWords(p + i, n - i);
}

std::uint32_t CopyXorChecksum32(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  Lanes a0 = {0, 0}, a1 = {0, 0};
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const Lanes w0 = Load16(src + i);
    const Lanes w1 = Load16(src + i + 16);
    std::memcpy(dst + i, &w0, 16);
    std::memcpy(dst + i + 16, &w1, 16);
    a0 ^= w0;
    a1 ^= w1;
  }
  for (; i + 16 <= n; i += 16) {
    const Lanes w = Load16(src + i);
    std::memcpy(dst + i, &w, 16);
    a0 ^= w;
  }
  if (n > i) std::memcpy(dst + i, src + i, n - i);
  return Fold(a0 ^ a1) ^ XorWords(src + i, n - i);
}

std::uint32_t PageChecksum(std::uint8_t checksumType, std::span<const std::uint8_t> data) {
  if (checksumType == kChecksumCrc16) return Crc16Arc(data);
  return XorChecksum32(data);
}

bool PageChecksumMatches(std::uint8_t checksumType, std::span<const std::uint8_t> data,
                         std::uint32_t stored) {
  if (checksumType == kChecksumXor32) return XorChecksum32(data) == stored;
  if (checksumType == kChecksumCrc16) return Crc16Arc(data) == stored;
  return true;
}

}  // namespace ksfs
