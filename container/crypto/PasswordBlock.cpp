/*
 * Creates password blocks and checks passwords against them. Building draws a random key, stores
 * its checksum and then the key itself encrypted under the password. Checking decrypts a copy of
 * that key, recomputes the checksum and hands the key on with a zero byte appended.
 */
#include "container/crypto/PasswordBlock.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <cryptopp/misc.h>

#include "container/KSFSError.h"
#include "container/crypto/Checksums.h"
#include "container/crypto/PageCipher.h"
#include "platform/Bytes.h"
#include "platform/Random.h"

namespace ksfs {

void BuildPasswordBlock(std::string_view password, std::span<std::uint8_t, kPasswordBlockSize> block) {
  if (password.size() > kMaxPasswordLength)
    throw EKSFSError("Password length should be shorter then " + std::to_string(kMaxPasswordLength));
  if (password.empty()) throw EKSFSError("BuildPasswordBlock - the password is empty.");
  std::array<std::uint8_t, kMasterKeySize> master{};
  platform::RandomBytes(master.data(), master.size());
  std::fill(block.begin(), block.end(), 0);
  platform::StoreU32(block.data() + kPasswordBlockCrcOffset, Crc16Arc(master));
  std::memcpy(block.data(), master.data(), kMasterKeySize);
  // The empty-password check above matters here: ChainEncrypt would return false and leave the key
  // in the block unencrypted.
  ChainEncrypt(password, block.first(kMasterKeySize));
  CryptoPP::SecureWipeBuffer(master.data(), master.size());
}

bool CheckPasswordBlock(std::span<const std::uint8_t, kPasswordBlockSize> block,
                        std::string_view password, std::string* pageKey) {
  // This exit leaves *pageKey as the caller had it.
  if (password.empty()) return false;
  std::string key(reinterpret_cast<const char*>(block.data()), kMasterKeySize);
  ChainDecrypt(password, std::span(reinterpret_cast<std::uint8_t*>(key.data()), kMasterKeySize));
  const std::uint32_t crc = Crc16Arc(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), kMasterKeySize));
  // All 32 stored bits count: a stored 0x0001ABCD does not match a CRC of 0xABCD.
  const bool right = crc == platform::LoadU32(block.data() + kPasswordBlockCrcOffset);
  key.push_back('\0');
  if (pageKey) {
    WipeString(*pageKey);
    *pageKey = std::move(key);
  } else {
    WipeString(key);
  }
  return right;
}

}  // namespace ksfs
