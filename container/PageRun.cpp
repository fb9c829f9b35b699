#include "container/PageRun.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "container/PageFileManager.h"
#include "container/crypto/Checksums.h"
#include "container/parts/KSFSDiskFile.h"
#include "platform/Exception.h"

namespace ksfs {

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
  // A page held by the page layer's write-back may lie beyond the file's end until written.
  if (first < 1 || (offset >= file.GetSize() && !pages_.Holds(first))) {
    lastError_ = kErrReadHeader;
    return 0;
  }
  readIo_.resize(std::size_t(pageSize * count));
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
  // Checked and copied page by page; the payloads are then decrypted together (in the
  // caller's buffer when a page's bytes all go there), and the pages the caller wants only
  // in part are copied out last.
  std::int32_t good = count;
  decode_.clear();
  types_.clear();
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int64_t at = pageSize * i;
    if (got < at + kPageHeaderSize + payload) {
      lastError_ = got < at + kPageHeaderSize ? kErrReadHeader : kErrReadPayload;
      good = i;
      break;
    }
    std::uint8_t* h = readIo_.data() + at;
    std::uint8_t* stored = h + kPageHeaderSize;
    if (!PageChecksumMatches(h[phdr::kChecksumType],
                             std::span<const std::uint8_t>(stored, std::size_t(payload)),
                             platform::LoadU32(h + phdr::kChecksum))) {
      lastError_ = kErrChecksum;
      good = i;
      break;
    }
    const std::int64_t pageFrom = std::int64_t(payload) * i;
    const std::int64_t from = std::max(skip, pageFrom);
    const std::int64_t to = std::min(skip + n, pageFrom + payload);
    std::uint8_t* target = stored;
    if (from < to && to - from == payload) {
      target = out + (from - skip);
      std::memcpy(target, stored, std::size_t(payload));
    }
    decode_.push_back(target);
    types_.push_back(h[phdr::kEncryptionType]);
  }
  const std::int32_t decoded =
      pages_.DecodePages(decode_.data(), types_.data(), std::int32_t(decode_.size()), payload, key);
  if (decoded < good) {
    lastError_ = kErrDecrypt;
    good = decoded;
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

namespace {
// Room in front of a run's pages for bytes a part file holds back from its last write, so
// that they go out together with the run without a copy of it.
constexpr std::int64_t kRoom = TKSFSDiskFile::kHeldMax;
}  // namespace

void TPageRunIO::Prepare(std::int32_t count) {
  writeIo_.resize(std::size_t(kRoom + std::int64_t(pages_.PageSize()) * std::max(count, 0)));
}

std::uint8_t* TPageRunIO::Slot(std::int32_t k) {
  return writeIo_.data() + kRoom + std::int64_t(pages_.PageSize()) * k + kPageHeaderSize;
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
  std::uint8_t* run = writeIo_.data() + kRoom;
  const std::int32_t encoded = pages_.EncodePages(run, count, key, encryptionType);
  if (encoded < count) {
    lastError_ = kErrEncrypt;
    count = encoded;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    std::uint8_t* h = run + pageSize * i;
    std::memset(h, 0, kPageHeaderSize);
    platform::StoreI32(h + phdr::kNextPageNo, kNoPage);
    platform::StoreU32(h + phdr::kChecksum, PageChecksum(0, std::span<const std::uint8_t>(
                                                                h + kPageHeaderSize, std::size_t(payload))));
    h[phdr::kPageType] = pageType;
    h[phdr::kEncryptionType] = encryptionType;
    h[phdr::kChecksumType] = 0;
  }
  if (count == 0) return 0;
  std::int32_t direct = count;
  if (held > 0 && pages_.WriteBack() && lastError_ == kErrNone) {
    direct = std::max(0, count - held);
    for (std::int32_t i = direct; i < count; ++i) {
      if (!pages_.HoldPage(first + i, run + pageSize * i)) {
        lastError_ = pages_.LastError();
        return 0;
      }
    }
  }
  if (direct == 0) return count;
  // Whatever the page layer still holds for these pages is older than what goes out now.
  pages_.DropPending(first, direct);
  std::int64_t put = 0;
  try {
    TKSFSHugeFile& file = pages_.HugeFile();
    file.Seek(TSeekOrigin::soBeginning, pages_.PageOffset(first));
    put = file.WriteWithRoom(run, pageSize * direct, kRoom);
  } catch (const Exception&) {
    put = 0;
  }
  const std::int32_t whole = std::int32_t(put / pageSize);
  if (whole < direct) {
    lastError_ = put % pageSize < kPageHeaderSize ? kErrWriteHeader : kErrWritePayload;
    return whole;
  }
  return count;
}

}  // namespace ksfs
