#include "container/PageRun.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "container/KSFSError.h"
#include "container/PageFileManager.h"
#include "container/crypto/BackgroundJob.h"
#include "container/crypto/Checksums.h"
#include "container/crypto/PageWorkers.h"
#include "platform/Exception.h"

namespace ksfs {

namespace {
// Runs read with keys at least this long are read and decrypted by the workers side by side,
// each a stretch of neighbouring pages read by itself (the bytes then never travel to
// another processor before they are decrypted).
constexpr std::int32_t kSideBySidePages = 4;
}  // namespace

std::int32_t TPageRunIO::Payload() const {
  return pages_.PayloadSize();
}

std::int32_t TPageRunIO::ReadRange(std::int32_t first, std::int32_t count, std::int64_t skip, std::int64_t n,
                                   std::uint8_t* out, std::string_view key) {
  lastError_ = kErrNone;
  if (count <= 0) return 0;
  if (key.empty()) key = pages_.PageKey();
  const std::int64_t pageSize = pages_.PageSize();
  const std::int32_t payload = pages_.PayloadSize();
  TKSFSHugeFile& file = pages_.HugeFile();
  const std::int64_t offset = pages_.PageOffset(first);
  // The kept page, read back by the write that continues it: its bytes are here.
  if (count == 1 && first == keptPage_ && (keptEncryption_ == kEncryptionNone || key == keptKey_)) {
    const std::int64_t from = std::clamp<std::int64_t>(skip, 0, payload);
    const std::int64_t to = std::clamp<std::int64_t>(skip + n, from, payload);
    std::memcpy(out, kept_.data() + kPageHeaderSize + from, std::size_t(to - from));
    return 1;
  }
  // Deferred pages of this range go out first, so the file (or what the page layer holds)
  // has their bytes.
  pages_.SettleDeferred(first, count);
  // A page held by the page layer's write-back may lie beyond the file's end until written.
  if (first < 1 || (offset >= file.GetSize() && !pages_.Holds(first))) {
    lastError_ = kErrReadHeader;
    return 0;
  }
  readIo_.resize(std::size_t(pageSize * count));
  // Each page is checked and decrypted (or copied) straight to the caller's buffer when all
  // its bytes go there, in place otherwise; the pages the caller wants only in part are
  // copied out last.
  const auto target = [&](std::int32_t i) {
    const std::int64_t pageFrom = std::int64_t(payload) * i;
    const std::int64_t from = std::max(skip, pageFrom);
    const std::int64_t to = std::min(skip + n, pageFrom + payload);
    return from < to && to - from == payload ? out + (from - skip)
                                             : readIo_.data() + pageSize * i + kPageHeaderSize;
  };
  std::int32_t good = count;
  if (!ReadSideBySide(first, count, target, key, &good)) {
    std::int64_t got = std::int64_t(readIo_.size());
    if (!pages_.CopyPending(first, count, readIo_.data())) {
      got = 0;
      if (offset < file.GetSize()) {
        file.Seek(TSeekOrigin::soBeginning, offset);
        got = file.Read(readIo_.data(), std::int64_t(readIo_.size()));
      }
      // Held pages are newer than what the file holds.
      got = pages_.OverlayPending(first, count, readIo_.data(), got);
    }
    open_.clear();
    for (std::int32_t i = 0; i < count; ++i) {
      const std::int64_t at = pageSize * i;
      if (got < at + kPageHeaderSize + payload) {
        lastError_ = got < at + kPageHeaderSize ? kErrReadHeader : kErrReadPayload;
        good = i;
        break;
      }
      open_.push_back({readIo_.data() + at, target(i)});
    }
    std::int32_t error = kErrNone;
    const std::int32_t opened = pages_.OpenPages(open_.data(), std::int32_t(open_.size()), payload, key, &error);
    if (opened < good) {
      lastError_ = error;
      good = opened;
    }
  }
  for (std::int32_t i = 0; i < good; ++i) {
    const std::int64_t pageFrom = std::int64_t(payload) * i;
    const std::int64_t from = std::max(skip, pageFrom);
    const std::int64_t to = std::min(skip + n, pageFrom + payload);
    if (from >= to || to - from == payload) continue;
    const std::uint8_t* stored = readIo_.data() + pageSize * i + kPageHeaderSize;
    std::memcpy(out + (from - skip), stored + (from - pageFrom), std::size_t(to - from));
  }
  return good;
}

template <typename Target>
bool TPageRunIO::ReadSideBySide(std::int32_t first, std::int32_t count, const Target& target, std::string_view key,
                                std::int32_t* good) {
  const std::int64_t pageSize = pages_.PageSize();
  const std::int32_t payload = pages_.PayloadSize();
  if (key.empty() || count < kSideBySidePages || pages_.HoldsAny(first, count)) return false;
  std::int64_t partOffset = 0;
  std::int64_t available = 0;
  TKSFSAbstractFile* part =
      pages_.HugeFile().PrepareConcurrentRead(pages_.PageOffset(first), pageSize * count, &partOffset, &available);
  if (part == nullptr) return false;
  const std::vector<const TPageCipher*> ciphers = pages_.WorkerCiphers(key);
  status_.assign(std::size_t(count), kErrNone);
  const std::int32_t groups = std::min<std::int32_t>(std::int32_t(ciphers.size()), count);
  const std::int32_t per = (count + groups - 1) / groups;
  TPageWorkers::Shared().Run(std::size_t(groups), [&](std::size_t g, std::size_t slot) {
    const std::int32_t from = std::int32_t(g) * per;
    const std::int32_t to = std::min(count, from + per);
    const std::int64_t want = std::clamp<std::int64_t>(available - pageSize * from, 0, pageSize * (to - from));
    std::uint8_t* at = readIo_.data() + pageSize * from;
    const std::int64_t got = want > 0 ? part->ReadConcurrently(partOffset + pageSize * from, at, want) : 0;
    for (std::int32_t i = from; i < to; ++i) {
      const std::int64_t rel = pageSize * (i - from);
      std::int32_t& status = status_[std::size_t(i)];
      if (got < rel + kPageHeaderSize) {
        status = kErrReadHeader;
      } else if (got < rel + kPageHeaderSize + payload) {
        status = kErrReadPayload;
      } else {
        status = TPageFileManager::OpenPage(ciphers[slot], {at + rel, target(i)}, std::size_t(payload));
      }
    }
  });
  for (std::int32_t i = 0; i < count; ++i) {
    if (status_[std::size_t(i)] != kErrNone) {
      lastError_ = status_[std::size_t(i)];
      *good = i;
      break;
    }
  }
  return true;
}

namespace {
// Headers of count encoded pages at page stride (a data run has no chain and checksum type
// 0), with the checksums their encoding gave.
void StampHeaders(std::uint8_t* run, std::int32_t count, std::int64_t pageSize, const std::uint32_t* checksums,
                  std::uint8_t pageType, std::uint8_t encryptionType) {
  for (std::int32_t i = 0; i < count; ++i) {
    std::uint8_t* h = run + pageSize * i;
    std::memset(h, 0, kPageHeaderSize);
    platform::StoreI32(h + phdr::kNextPageNo, kNoPage);
    platform::StoreU32(h + phdr::kChecksum, checksums[i]);
    h[phdr::kPageType] = pageType;
    h[phdr::kEncryptionType] = encryptionType;
    h[phdr::kChecksumType] = kChecksumXor32;
  }
}
}  // namespace

TPageRunIO::TPageRunIO(TPageFileManager& pages) : pages_(pages) {}

TPageRunIO::~TPageRunIO() {
  // Nothing is left to report a failure to while the object goes.
  try {
    WriteDeferred();
    SettleKept();
  } catch (...) {
  }
  if (job_) job_->Wait();
  jobCiphers_.Wipe();
  WipeString(keptKey_);
  pages_.ClearDeferredRun();
}

void TPageRunIO::Prepare(std::int32_t count) {
  const auto need = std::size_t(std::int64_t(pages_.PageSize()) * std::max(count, 0));
  // Only ever grows: a run costs no clearing of its buffer.
  if (writeIo_.size() < need) writeIo_.resize(need);
}

std::uint8_t* TPageRunIO::Slot(std::int32_t k) {
  return writeIo_.data() + std::int64_t(pages_.PageSize()) * k + kPageHeaderSize;
}

void TPageRunIO::Announce() {
  if (deferredCount_ == 0 && keptPage_ == 0) {
    pages_.ClearDeferredRun();
    return;
  }
  std::int64_t from = deferredCount_ > 0 ? deferredFirst_ : keptPage_;
  std::int64_t to = deferredCount_ > 0 ? std::int64_t(deferredFirst_) + deferredCount_ : keptPage_ + 1ll;
  if (keptPage_ != 0) {
    from = std::min<std::int64_t>(from, keptPage_);
    to = std::max<std::int64_t>(to, keptPage_ + 1ll);
  }
  pages_.SetDeferredRun(std::int32_t(from), std::int32_t(to - from), [this] { Settle(); });
}

void TPageRunIO::Settle() {
  const std::int32_t from = deferredCount_ > 0 ? deferredFirst_ : keptPage_;
  const bool written = WriteDeferred();
  if (!SettleKept() || !written)
    throw EKSFSError("TPageFileManager.FlushPending - can not save page, pageNo = " + std::to_string(from));
}

void TPageRunIO::Keep(const std::uint8_t* page, std::int32_t pageNo, std::uint8_t pageType,
                      std::uint8_t encryptionType, std::string_view key) {
  const auto pageSize = std::size_t(pages_.PageSize());
  if (kept_.size() < pageSize) kept_.resize(pageSize);
  std::memcpy(kept_.data() + kPageHeaderSize, page + kPageHeaderSize, pageSize - kPageHeaderSize);
  keptPage_ = pageNo;
  keptType_ = pageType;
  keptEncryption_ = encryptionType;
  if (encryptionType == kEncryptionNone) {
    WipeString(keptKey_);
  } else if (keptKey_ != key) {
    WipeString(keptKey_);
    keptKey_.assign(key);
  }
}

void TPageRunIO::ForgetKept() {
  if (keptPage_ == 0) return;
  keptPage_ = 0;
  Announce();
}

bool TPageRunIO::SettleKept() {
  if (keptPage_ == 0) return true;
  const std::int32_t pageNo = keptPage_;
  // Forgotten before the page layer sees it, so that its hold does not come back here.
  keptPage_ = 0;
  Announce();
  std::uint8_t* page = kept_.data();
  std::uint32_t checksum = 0;
  if (pages_.EncodePages(page, 1, keptKey_, keptEncryption_, &checksum) != 1) {
    lastError_ = kErrEncrypt;
    return false;
  }
  StampHeaders(page, 1, pages_.PageSize(), &checksum, keptType_, keptEncryption_);
  if (!pages_.HoldPage(pageNo, page)) {
    lastError_ = pages_.LastError();
    return false;
  }
  return true;
}

bool TPageRunIO::WriteDeferred() {
  if (deferredCount_ == 0) return true;
  const std::int32_t first = deferredFirst_;
  const std::int32_t count = deferredCount_;
  // Forgotten before anything is written: a write below that reaches the page layer must
  // not come back here.
  deferredCount_ = 0;
  Announce();
  job_->Wait();
  std::swap(deferIo_, outIo_);
  return WriteOut(first, count);
}

bool TPageRunIO::WriteOut(std::int32_t first, std::int32_t count) {
  const std::int64_t pageSize = pages_.PageSize();
  // Whatever the page layer still holds for these pages is older than what goes out now.
  pages_.DropPending(first, count);
  std::int64_t put = 0;
  try {
    TKSFSHugeFile& file = pages_.HugeFile();
    file.Seek(TSeekOrigin::soBeginning, pages_.PageOffset(first));
    put = file.Write(outIo_.data(), pageSize * count);
  } catch (const Exception&) {
    put = 0;
  }
  if (put < pageSize * count) {
    lastError_ = put % pageSize < kPageHeaderSize ? kErrWriteHeader : kErrWritePayload;
    return false;
  }
  return true;
}

std::int32_t TPageRunIO::WritePrepared(std::int32_t first, std::int32_t count, std::uint8_t pageType,
                                       std::uint8_t encryptionType, std::string_view key, std::int32_t held) {
  lastError_ = kErrNone;
  if (count <= 0) return 0;
  if (key.empty()) key = pages_.PageKey();
  if (first < 1 || !pages_.KeyConfirmed() || pages_.IsReadOnly()) {
    lastError_ = kErrWriteHeader;
    return 0;
  }
  const std::int64_t pageSize = pages_.PageSize();
  const std::int32_t payload = pages_.PayloadSize();
  std::uint8_t* run = writeIo_.data();
  const bool holding = held > 0 && pages_.WriteBack();
  const std::int32_t direct = holding ? std::max(0, count - held) : count;
  // The last page of a long run, filled only in part, stays here unencoded (see the header).
  const bool keep = holding && held == 1 && direct > 0;
  // The page kept from the write before: this run rewrites it whole (the caller read it back
  // to fill it), or it goes to the page layer now.
  if (keptPage_ != 0) {
    if (keptPage_ >= first && keptPage_ - first < count) {
      ForgetKept();
    } else if (!SettleKept()) {
      return 0;
    }
  }
  if (direct > 0 && pages_.WriteBack() && encryptionType == kEncryptionAES256 && !key.empty()) {
    // The run before (encrypted while this one was filled) is written while this one is
    // encrypted; it reaches the file before this one, in the order the writes were made.
    const std::int32_t beforeFirst = deferredFirst_;
    const std::int32_t beforeCount = deferredCount_;
    if (beforeCount > 0) {
      deferredCount_ = 0;
      job_->Wait();
      std::swap(deferIo_, outIo_);
    }
    std::swap(writeIo_, deferIo_);
    run = deferIo_.data();
    deferredFirst_ = first;
    deferredCount_ = direct;
    if (keep) Keep(run + pageSize * direct, first + direct, pageType, encryptionType, key);
    const TPageCipher* cipher = &jobCiphers_.Get(key);
    std::uint8_t* deferred = run;
    if (!job_) job_ = std::make_unique<TBackgroundJob>();
    job_->Wait();
    if (jobSums_.size() < std::size_t(direct)) jobSums_.resize(std::size_t(direct));
    std::uint32_t* sums = jobSums_.data();
    job_->Post([cipher, deferred, sums, direct, pageSize, payload, pageType, encryptionType] {
      constexpr std::int32_t kLanes = 8;
      std::span<std::uint8_t> group[kLanes];
      for (std::int32_t next = 0; next < direct; next += kLanes) {
        const std::int32_t n = std::min(kLanes, direct - next);
        for (std::int32_t l = 0; l < n; ++l)
          group[l] = std::span<std::uint8_t>(deferred + pageSize * (next + l) + kPageHeaderSize, std::size_t(payload));
        cipher->EncryptSeveral(std::span<const std::span<std::uint8_t>>(group, std::size_t(n)), sums + next);
      }
      StampHeaders(deferred, direct, pageSize, sums, pageType, encryptionType);
    });
    Announce();
    if (beforeCount > 0 && !WriteOut(beforeFirst, beforeCount)) {
      // This run counts as not written either.
      deferredCount_ = 0;
      keptPage_ = 0;
      Announce();
      job_->Wait();
      return 0;
    }
    // Whatever the page layer still holds for these pages is older than what is deferred
    // and kept.
    pages_.DropPending(first, count);
    return count;
  }
  // Deferred pages go out first, so the writes reach the file in the order they were made.
  if (deferredCount_ > 0 && !WriteDeferred()) return 0;
  if (keep) Keep(run + pageSize * direct, first + direct, pageType, encryptionType, key);
  const std::int32_t encode = keep ? direct : count;
  if (sums_.size() < std::size_t(encode)) sums_.resize(std::size_t(encode));
  const std::int32_t encoded = pages_.EncodePages(run, encode, key, encryptionType, sums_.data());
  if (encoded < encode) {
    lastError_ = kErrEncrypt;
    ForgetKept();
    count = encoded;
  }
  StampHeaders(run, std::min(count, encode), pageSize, sums_.data(), pageType, encryptionType);
  if (count == 0) return 0;
  std::int32_t now = count;
  if (holding && lastError_ == kErrNone) {
    now = direct;
    if (keep) {
      Announce();
    } else {
      for (std::int32_t i = direct; i < count; ++i) {
        if (!pages_.HoldPage(first + i, run + pageSize * i)) {
          lastError_ = pages_.LastError();
          return 0;
        }
      }
    }
  }
  if (now == 0) return count;
  // Whatever the page layer still holds for these pages is older than what goes out now
  // (or is kept).
  pages_.DropPending(first, keep ? count : now);
  std::int64_t put = 0;
  try {
    TKSFSHugeFile& file = pages_.HugeFile();
    file.Seek(TSeekOrigin::soBeginning, pages_.PageOffset(first));
    put = file.Write(run, pageSize * now);
  } catch (const Exception&) {
    put = 0;
  }
  const std::int32_t whole = std::int32_t(put / pageSize);
  if (whole < now) {
    lastError_ = put % pageSize < kPageHeaderSize ? kErrWriteHeader : kErrWritePayload;
    if (keep) ForgetKept();
    return whole;
  }
  return count;
}

}  // namespace ksfs
