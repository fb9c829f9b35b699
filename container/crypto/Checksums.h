// Checksums of the container: the page checksum (type 0: XOR of the little-endian 32-bit
// words, a trailing 1-3 bytes left out; type 1: CRC-16/ARC zero-extended) and the
// CRC-16/ARC that also guards the MasterKey in a password block.
#pragma once

#include <cstdint>
#include <span>

namespace ksfs {

// Reflected CRC-16, polynomial 0x8005 (0xA001 reflected), initial value 0, no final XOR.
std::uint16_t Crc16Arc(std::span<const std::uint8_t> data);

// XOR of the floor(n / 4) little-endian 32-bit words of data.
std::uint32_t XorChecksum32(std::span<const std::uint8_t> data);
// Copies n bytes from src to dst (not overlapping) and returns XorChecksum32 of them, in
// one pass over the bytes.
std::uint32_t CopyXorChecksum32(std::uint8_t* dst, const std::uint8_t* src, std::size_t n);

inline constexpr std::uint8_t kChecksumXor32 = 0;
inline constexpr std::uint8_t kChecksumCrc16 = 1;

// The checksum of a page payload for its ChecksumType. Any other type has no checksum:
// PageChecksumMatches accepts it whatever the stored value.
std::uint32_t PageChecksum(std::uint8_t checksumType, std::span<const std::uint8_t> data);
bool PageChecksumMatches(std::uint8_t checksumType, std::span<const std::uint8_t> data,
                         std::uint32_t stored);

}  // namespace ksfs
