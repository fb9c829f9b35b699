#include "container/crypto/PageCipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/misc.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/secblock.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>
#include <cstring>

#include "container/crypto/Checksums.h"

namespace ksfs {
namespace {

constexpr std::size_t kBlock = 16;

inline void XorBlock(std::uint8_t* dst, const std::uint8_t* a) {
  std::uint64_t d[2], x[2];
  std::memcpy(d, dst, kBlock);
  std::memcpy(x, a, kBlock);
  d[0] ^= x[0];
  d[1] ^= x[1];
  std::memcpy(dst, d, kBlock);
}

}  // namespace

// The key schedules and scratch space one thread works with. Two threads never share a set:
// on processors without AES instructions the block code uses workspace inside its object.
struct CipherEngines {
  CryptoPP::AES::Encryption enc;
  CryptoPP::AES::Decryption dec;
  // Plaintext of the last decryption before the feedback is added; kept to spare an
  // allocation per page, wiped with the cipher.
  CryptoPP::SecByteBlock scratch;
};

struct TPageCipher::Impl {
  CryptoPP::FixedSizeSecBlock<CryptoPP::byte, 32> key;
  CryptoPP::FixedSizeSecBlock<CryptoPP::byte, kBlock> iv;
  // The set the first user takes; a thread that finds it taken uses a spare one (made from
  // the key the first time, then kept), so the cipher can be shared by the pool threads that
  // encode and decode values beside the one that owns the table.
  CipherEngines first;
  std::atomic<bool> firstTaken{false};
  std::mutex spareLock;
  std::vector<std::unique_ptr<CipherEngines>> spare;

  // Holds one set of engines for the length of one call.
  class Lease {
   public:
    explicit Lease(Impl& impl) : impl_(impl) {
      if (!impl.firstTaken.exchange(true, std::memory_order_acquire)) {
        engines_ = &impl.first;
        return;
      }
      std::lock_guard<std::mutex> guard(impl.spareLock);
      if (!impl.spare.empty()) {
        own_ = std::move(impl.spare.back());
        impl.spare.pop_back();
      } else {
        own_ = std::make_unique<CipherEngines>();
        own_->enc.SetKey(impl.key, impl.key.size());
        own_->dec.SetKey(impl.key, impl.key.size());
      }
      engines_ = own_.get();
    }
    ~Lease() {
      if (!own_) {
        impl_.firstTaken.store(false, std::memory_order_release);
        return;
      }
      std::lock_guard<std::mutex> guard(impl_.spareLock);
      impl_.spare.push_back(std::move(own_));
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CipherEngines* operator->() const { return engines_; }

   private:
    Impl& impl_;
    std::unique_ptr<CipherEngines> own_;
    CipherEngines* engines_ = nullptr;
  };
};

TPageCipher::TPageCipher(std::string_view cipherPassword) : impl_(std::make_unique<Impl>()) {
  CryptoPP::FixedSizeSecBlock<CryptoPP::byte, 32>& key = impl_->key;
  CryptoPP::RIPEMD256().CalculateDigest(key, reinterpret_cast<const CryptoPP::byte*>(cipherPassword.data()),
                                        cipherPassword.size());
  impl_->first.enc.SetKey(key, key.size());
  impl_->first.dec.SetKey(key, key.size());
  CryptoPP::byte ones[kBlock];
  std::memset(ones, 0xFF, kBlock);
  impl_->first.enc.ProcessBlock(ones, impl_->iv);
}

TPageCipher::~TPageCipher() = default;

void TPageCipher::Encrypt(std::span<std::uint8_t> data) const {
  const Impl::Lease e(*impl_);
  CryptoPP::FixedSizeSecBlock<CryptoPP::byte, kBlock> f, t;
  std::memcpy(f, impl_->iv, kBlock);
  const std::size_t whole = data.size() / kBlock * kBlock;
  std::uint8_t* p = data.data();
  for (std::size_t at = 0; at < whole; at += kBlock, p += kBlock) {
    // C = E(P xor F); F = C xor F. Each block depends on the one before, so they go one by
    // one, with the XOR into the input done by the cipher.
    e->enc.AdvancedProcessBlocks(p, f, p, kBlock, CryptoPP::BlockTransformation::BT_XorInput);
    XorBlock(f, p);
  }
  if (const std::size_t r = data.size() - whole; r > 0) {
    e->enc.ProcessBlock(f, t);
    for (std::size_t i = 0; i < r; ++i) p[i] ^= t[i];
  }
}

void TPageCipher::EncryptSeveral(std::span<const std::span<std::uint8_t>> messages,
                                 std::uint32_t* checksums) const {
  const Impl::Lease e(*impl_);
  constexpr std::size_t kLanes = 8;
  for (std::size_t first = 0; first < messages.size(); first += kLanes) {
    const std::size_t lanes = std::min(kLanes, messages.size() - first);
    const std::span<const std::span<std::uint8_t>> group = messages.subspan(first, lanes);
    const std::size_t length = group[0].size();
    // Lane l's block at one step in, its feedback beside it; one call encrypts them all.
    CryptoPP::FixedSizeSecBlock<CryptoPP::byte, kBlock * kLanes> in, feedback, out;
    for (std::size_t l = 0; l < lanes; ++l) std::memcpy(feedback + kBlock * l, impl_->iv, kBlock);
    const std::size_t whole = length / kBlock * kBlock;
    for (std::size_t at = 0; at < whole; at += kBlock) {
      for (std::size_t l = 0; l < lanes; ++l) std::memcpy(in + kBlock * l, group[l].data() + at, kBlock);
      e->enc.AdvancedProcessBlocks(
          in, feedback, out, kBlock * lanes,
          CryptoPP::BlockTransformation::BT_XorInput | CryptoPP::BlockTransformation::BT_AllowParallel);
      for (std::size_t l = 0; l < lanes; ++l) {
        std::memcpy(group[l].data() + at, out + kBlock * l, kBlock);
        XorBlock(feedback + kBlock * l, out + kBlock * l);
      }
    }
    for (std::size_t l = 0; l < lanes; ++l) {
      std::uint8_t* tail = group[l].data() + whole;
      if (const std::size_t r = length - whole; r > 0) {
        CryptoPP::FixedSizeSecBlock<CryptoPP::byte, kBlock> t;
        e->enc.ProcessBlock(feedback + kBlock * l, t);
        for (std::size_t i = 0; i < r; ++i) tail[i] ^= t[i];
      }
      if (checksums != nullptr) {
        // The feedback is V xor every ciphertext block; the words of a tail follow the blocks.
        XorBlock(feedback + kBlock * l, impl_->iv);
        checksums[first + l] = XorChecksum32(std::span<const std::uint8_t>(feedback + kBlock * l, kBlock)) ^
                               XorChecksum32(std::span<const std::uint8_t>(tail, length - whole));
      }
    }
  }
}

std::uint32_t TPageCipher::DecryptTo(const std::uint8_t* in, std::uint8_t* out, std::size_t n) const {
  const Impl::Lease e(*impl_);
  const std::size_t whole = n / kBlock * kBlock;
  // The feedback before block i is V xor C0 xor ... xor C(i-1) over the ciphertext as read.
  // The blocks do not depend on each other, so the cipher decrypts them in one parallel
  // batch, and a second pass adds the feedback while the ciphertext is still there (in
  // place, the batch goes to scratch space first). After the last block the feedback is V
  // xor every ciphertext block: the checksum of the blocks.
  std::uint8_t* plain = out;
  if (in == out && whole > 0) {
    if (e->scratch.size() < whole) e->scratch.CleanNew(whole);
    plain = e->scratch.data();
  }
  CryptoPP::FixedSizeSecBlock<CryptoPP::byte, kBlock> f;
  std::memcpy(f, impl_->iv, kBlock);
  if (whole > 0) {
    e->dec.AdvancedProcessBlocks(in, nullptr, plain, whole, CryptoPP::BlockTransformation::BT_AllowParallel);
    std::uint64_t fb[2];
    std::memcpy(fb, f, kBlock);
    for (std::size_t at = 0; at < whole; at += kBlock) {
      std::uint64_t p[2], c[2];
      std::memcpy(p, plain + at, kBlock);
      std::memcpy(c, in + at, kBlock);
      p[0] ^= fb[0];
      p[1] ^= fb[1];
      fb[0] ^= c[0];
      fb[1] ^= c[1];
      std::memcpy(out + at, p, kBlock);
    }
    std::memcpy(f, fb, kBlock);
    CryptoPP::SecureWipeBuffer(fb, 2);
  }
  const std::size_t r = n - whole;
  // Taken before a tail decrypted in place is overwritten.
  std::uint32_t sum = XorChecksum32(std::span<const std::uint8_t>(in + whole, r));
  if (r > 0) {
    CryptoPP::FixedSizeSecBlock<CryptoPP::byte, kBlock> t;
    e->enc.ProcessBlock(f, t);
    for (std::size_t i = 0; i < r; ++i) out[whole + i] = static_cast<std::uint8_t>(in[whole + i] ^ t[i]);
  }
  XorBlock(f, impl_->iv);
  return sum ^ XorChecksum32(std::span<const std::uint8_t>(f.data(), kBlock));
}

const TPageCipher& TCipherKeyCache::Get(std::string_view cipherPassword) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].password == cipherPassword) {
      if (i + 1 != entries_.size()) std::rotate(entries_.begin() + i, entries_.begin() + i + 1, entries_.end());
      return *entries_.back().cipher;
    }
  }
  if (capacity_ > 0 && entries_.size() >= capacity_) {
    WipeString(entries_.front().password);
    entries_.erase(entries_.begin());
  }
  entries_.push_back(Entry{std::string(cipherPassword), std::make_unique<TPageCipher>(cipherPassword)});
  return *entries_.back().cipher;
}

void TCipherKeyCache::Wipe() {
  for (auto& e : entries_) WipeString(e.password);
  entries_.clear();
}

bool ChainEncrypt(std::string_view cipherPassword, std::span<std::uint8_t> data) {
  if (cipherPassword.empty()) return false;
  TPageCipher(cipherPassword).Encrypt(data);
  return true;
}

bool ChainDecrypt(std::string_view cipherPassword, std::span<std::uint8_t> data) {
  if (cipherPassword.empty()) return false;
  TPageCipher(cipherPassword).Decrypt(data);
  return true;
}

void WipeString(std::string& s) {
  if (!s.empty()) CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(s.data()), s.size());
  s.clear();
}

}  // namespace ksfs
