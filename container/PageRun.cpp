#include "container/PageRun.h"

#include <cstring>
#include <span>

#include "container/PageFileManager.h"
#include "container/crypto/Checksums.h"
#include "platform/Exception.h"

namespace ksfs {

std::int32_t TPageRunIO::Read(std::int32_t first, std::int32_t count, std::uint8_t* out, std::string_view key) {
  lastError_ = kErrNone;
  if (count <= 0) return 0;
  if (key.empty()) key = pages_.PageKey();
  const std::int64_t pageSize = pages_.PageSize();
  const std::int32_t payload = pages_.PayloadSize();
  TKSFSHugeFile& file = pages_.HugeFile();
  const std::int64_t offset = pages_.PageOffset(first);
  if (first < 1 || offset >= file.GetSize()) {
    lastError_ = kErrReadHeader;
    return 0;
  }
  io_.resize(std::size_t(pageSize * count));
  file.Seek(TSeekOrigin::soBeginning, offset);
  const std::int64_t got = file.Read(io_.data(), std::int64_t(io_.size()));
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int64_t at = pageSize * i;
    if (got < at + kPageHeaderSize) {
      lastError_ = kErrReadHeader;
      return i;
    }
    if (got < at + kPageHeaderSize + payload) {
      lastError_ = kErrReadPayload;
      return i;
    }
    const std::uint8_t* h = io_.data() + at;
    const std::span<const std::uint8_t> stored(h + kPageHeaderSize, std::size_t(payload));
    if (!PageChecksumMatches(h[phdr::kChecksumType], stored, platform::LoadU32(h + phdr::kChecksum))) {
      lastError_ = kErrChecksum;
      return i;
    }
    std::uint8_t* dest = out + std::int64_t(payload) * i;
    std::memcpy(dest, stored.data(), stored.size());
    if (!pages_.DecodeBuffer(dest, payload, key, h[phdr::kEncryptionType])) {
      lastError_ = kErrDecrypt;
      return i;
    }
  }
  return count;
}

std::int32_t TPageRunIO::Write(std::int32_t first, std::int32_t count, const std::uint8_t* in, std::uint8_t pageType,
                               std::uint8_t encryptionType, std::string_view key) {
  lastError_ = kErrNone;
  if (count <= 0) return 0;
  if (key.empty()) key = pages_.PageKey();
  if (first < 1 || !pages_.KeyConfirmed() || pages_.IsReadOnly()) {
    lastError_ = kErrWriteHeader;
    return 0;
  }
  const std::int64_t pageSize = pages_.PageSize();
  const std::int32_t payload = pages_.PayloadSize();
  io_.assign(std::size_t(pageSize * count), 0);
  for (std::int32_t i = 0; i < count; ++i) {
    std::uint8_t* h = io_.data() + pageSize * i;
    std::uint8_t* data = h + kPageHeaderSize;
    std::memcpy(data, in + std::int64_t(payload) * i, std::size_t(payload));
    if (!pages_.EncodeBuffer(data, payload, key, encryptionType)) {
      lastError_ = kErrEncrypt;
      count = i;
      break;
    }
    platform::StoreI32(h + phdr::kNextPageNo, kNoPage);
    platform::StoreU32(h + phdr::kChecksum,
                       PageChecksum(0, std::span<const std::uint8_t>(data, std::size_t(payload))));
    h[phdr::kPageType] = pageType;
    h[phdr::kEncryptionType] = encryptionType;
    h[phdr::kChecksumType] = 0;
  }
  if (count == 0) return 0;
  std::int64_t put = 0;
  try {
    TKSFSHugeFile& file = pages_.HugeFile();
    file.Seek(TSeekOrigin::soBeginning, pages_.PageOffset(first));
    put = file.Write(io_.data(), pageSize * count);
  } catch (const Exception&) {
    put = 0;
  }
  const std::int32_t whole = std::int32_t(put / pageSize);
  if (whole < count) lastError_ = put % pageSize < kPageHeaderSize ? kErrWriteHeader : kErrWritePayload;
  return whole;
}

}  // namespace ksfs
