// AES-256 block encryption with the processor's AES instructions, for the page cipher's
// feedback chain: each block depends on the one before, so blocks go one at a time, and a
// library call per 16-byte block costs more than the cipher rounds themselves. Only the
// encryption direction is here (decryption runs in parallel batches through the library).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ksfs {

class TAesNi256 {
 public:
  // True when the processor has the AES instructions (and this is an x86-64 build).
  static bool Available();

  TAesNi256() = default;
  ~TAesNi256() { Wipe(); }
  TAesNi256(const TAesNi256&) = delete;
  TAesNi256& operator=(const TAesNi256&) = delete;

  // key: 32 bytes. Only when Available().
  void SetKey(const std::uint8_t* key);
  void EncryptBlock(const std::uint8_t* in, std::uint8_t* out) const;
  // The chain over whole blocks, in place: C = E(P xor F), F = C xor F. feedback (16 bytes)
  // holds F before and after.
  void ChainEncrypt(std::uint8_t* data, std::size_t blocks, std::uint8_t* feedback) const;
  void Wipe();

 private:
  alignas(16) std::uint8_t schedule_[15 * 16] = {};
};

}  // namespace ksfs
