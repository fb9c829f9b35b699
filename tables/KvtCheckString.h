// The check string of records and blob values: the CRC-32 of the plain bytes, its four bytes
// least significant first, in Base64 with "=" padding. Always 8 characters; stored as a short
// string (length byte 8, then the characters).
#pragma once

#include <cstdint>
#include <span>

#include "platform/Bytes.h"

namespace kvt {

// The common reflected CRC-32 (initial value all ones, final complement).
std::uint32_t Crc32(std::span<const std::uint8_t> data);

platform::AnsiString CheckString(std::span<const std::uint8_t> data);

}  // namespace kvt
