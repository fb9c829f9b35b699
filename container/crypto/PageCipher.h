// The page cipher: AES-256 in the container's own feedback chaining mode, keyed by a
// "cipher password" (any byte string: a user's password, or a PageKey).
//
// Set-up: K = RIPEMD-256(cipher password); V = E_K(16 x 0xFF); the feedback F starts at V
// for every message, so the same plaintext always gives the same ciphertext.
// Encryption, per whole 16-byte block P: C = E_K(P xor F), F = C xor F. A tail of r < 16
// bytes is XORed with the first r bytes of E_K(F). Decryption mirrors it with the
// ciphertext block as read (not the overwritten bytes) feeding F.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ksfs {

// One cipher password's expanded AES keys and initial vector. Holds key material: the
// storage is wiped when the object goes. Threads may share it: a call that finds the key
// schedules in use by another thread works with a spare set of its own.
class TPageCipher {
 public:
  // cipherPassword must not be empty.
  explicit TPageCipher(std::string_view cipherPassword);
  ~TPageCipher();
  TPageCipher(const TPageCipher&) = delete;
  TPageCipher& operator=(const TPageCipher&) = delete;

  // In place; the output has the input's length. An empty span is left alone.
  void Encrypt(std::span<std::uint8_t> data) const;
  // Encrypt of every one of several messages of one length, each exactly as alone. The
  // chain of one message is serial, but the messages are independent: their blocks go to
  // the cipher side by side, which keeps its pipeline busy. checksums, when given, receives
  // the XOR-word checksum (XorChecksum32) of each message's ciphertext: the chain's feedback
  // is the XOR of the ciphertext blocks so far, so it costs no pass of its own.
  void EncryptSeveral(std::span<const std::span<std::uint8_t>> messages,
                      std::uint32_t* checksums = nullptr) const;
  void Decrypt(std::span<std::uint8_t> data) const { DecryptTo(data.data(), data.data(), data.size()); }
  // Decrypts n bytes from in to out (the same buffer, or one that does not overlap it) and
  // returns the XOR-word checksum of the ciphertext, taken in the same pass.
  std::uint32_t DecryptTo(const std::uint8_t* in, std::uint8_t* out, std::size_t n) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Expanded keys by cipher password, so a page costs one chaining pass and not a hash and two
// key expansions. Small (a container uses its PageKey and a few files' own keys); the least
// recently used entry makes room. Wipe() forgets every key (the container calls it on close).
class TCipherKeyCache {
 public:
  explicit TCipherKeyCache(std::size_t capacity = 8) : capacity_(capacity) {}
  ~TCipherKeyCache() { Wipe(); }
  TCipherKeyCache(const TCipherKeyCache&) = delete;
  TCipherKeyCache& operator=(const TCipherKeyCache&) = delete;

  // The cipher for a non-empty password (built on first use).
  const TPageCipher& Get(std::string_view cipherPassword);
  void Wipe();
  std::size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string password;
    std::unique_ptr<TPageCipher> cipher;
  };
  std::size_t capacity_;
  std::vector<Entry> entries_;  // most recently used last
};

// One-shot helpers without a cache. False when the cipher password is empty.
bool ChainEncrypt(std::string_view cipherPassword, std::span<std::uint8_t> data);
bool ChainDecrypt(std::string_view cipherPassword, std::span<std::uint8_t> data);

// Overwrites a string's bytes before it is released.
void WipeString(std::string& s);

}  // namespace ksfs
