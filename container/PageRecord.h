// A page in memory: the 32 header fields and a caller-owned payload buffer.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "container/PageLayout.h"

namespace ksfs {

struct PageRecord {
  std::int32_t NextPageNo = kNoPage;
  std::uint32_t Checksum = 0;
  std::uint8_t PageType = 0;
  std::uint8_t EncryptionType = kEncryptionNone;
  std::uint8_t ChecksumType = 0;
  std::array<std::uint8_t, phdr::kReservedSize> Reserved{};
  std::uint8_t* pData = nullptr;  // payload buffer, owned by the caller; may be null
};

// A page record together with a zero-filled buffer of one payload (NextPageNo -1, no
// encryption, checksum type 0), freed with the object.
class TPageBuffer {
 public:
  explicit TPageBuffer(std::int32_t payloadSize)
      : data_(static_cast<std::size_t>(payloadSize > 0 ? payloadSize : 0)) {
    rec_.pData = data_.data();
  }
  TPageBuffer(const TPageBuffer&) = delete;
  TPageBuffer& operator=(const TPageBuffer&) = delete;

  PageRecord& Record() { return rec_; }
  const PageRecord& Record() const { return rec_; }
  std::uint8_t* Data() { return data_.data(); }
  const std::uint8_t* Data() const { return data_.data(); }
  std::int32_t Size() const { return static_cast<std::int32_t>(data_.size()); }

 private:
  std::vector<std::uint8_t> data_;
  PageRecord rec_;
};

}  // namespace ksfs
