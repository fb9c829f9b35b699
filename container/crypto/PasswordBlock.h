// The 172-byte password block: a random 32-byte MasterKey encrypted under a user's password,
// with a CRC-16 of the plain MasterKey to check the password. Layout:
//   0   32  MasterKey, encrypted with the user's password as cipher password
//   32  32  reserved (password recovery), zero
//   64   4  CRC-16/ARC of the plain MasterKey, little-endian, zero-extended to 32 bits
//   68   4  reserved, zero
//   72 100  reserved, zero
// The PageKey that encrypts pages is the MasterKey followed by one zero byte (33 bytes,
// always used whole; the zero byte is part of the key, not a terminator).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ksfs {

inline constexpr std::size_t kPasswordBlockSize = 172;
inline constexpr std::size_t kMasterKeySize = 32;
inline constexpr std::size_t kPasswordBlockCrcOffset = 64;
inline constexpr std::size_t kPageKeySize = kMasterKeySize + 1;
// Counted in the password's Windows-1252 bytes.
inline constexpr std::size_t kMaxPasswordLength = 32;

// Fills block with a fresh MasterKey from the system's random source encrypted under
// password. Raises "Password length should be shorter then 32" for longer passwords.
void BuildPasswordBlock(std::string_view password, std::span<std::uint8_t, kPasswordBlockSize> block);

// Decrypts the MasterKey with password and compares its CRC-16 (all 32 stored bits). The
// PageKey is produced whether the check passes or not, except for an empty password, which
// fails with no key.
bool CheckPasswordBlock(std::span<const std::uint8_t, kPasswordBlockSize> block,
                        std::string_view password, std::string* pageKey);

}  // namespace ksfs
