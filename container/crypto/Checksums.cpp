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

std::uint32_t XorChecksum32(std::span<const std::uint8_t> data) {
  const std::size_t words = data.size() / 4;
  std::uint64_t acc = 0;
  std::size_t i = 0;
  // Two words at a time: the XOR of the halves is the same as word by word.
  for (; i + 2 <= words; i += 2) acc ^= platform::LoadU64(data.data() + 4 * i);
  std::uint32_t sum = static_cast<std::uint32_t>(acc) ^ static_cast<std::uint32_t>(acc >> 32);
  if (i < words) sum ^= platform::LoadU32(data.data() + 4 * i);
  return sum;
}

std::uint32_t CopyXorChecksum32(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  // 32 bytes a step in four independent words, which the compiler keeps in vector registers.
  std::uint64_t acc[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, src + i, 32);
    std::memcpy(dst + i, w, 32);
    for (int k = 0; k < 4; ++k) acc[k] ^= w[k];
  }
  if (n > i) std::memcpy(dst + i, src + i, n - i);
  const std::uint64_t x = acc[0] ^ acc[1] ^ acc[2] ^ acc[3];
  // The words were taken in host order; on a big-endian host they are not the format's.
  std::uint8_t folded[8];
  std::memcpy(folded, &x, 8);
  std::uint32_t sum = XorChecksum32(std::span<const std::uint8_t>(folded, 8));
  if constexpr (std::endian::native != std::endian::little) sum = XorChecksum32(std::span<const std::uint8_t>(src, i));
  return sum ^ XorChecksum32(std::span<const std::uint8_t>(src + i, n - i));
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
