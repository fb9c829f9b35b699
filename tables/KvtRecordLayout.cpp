/*
 * Turns a table's header and field list into the offsets and sizes used to address records, and
 * prepares blank record images.
 */
#include "tables/KvtRecordLayout.h"

#include <algorithm>
#include <cstring>

#include "platform/Exception.h"

namespace kvt {

RecordLayout RecordLayout::Compute(const TableHeader& header, std::span<const FieldHeader> fields) {
  RecordLayout l;
  l.fields_.reserve(fields.size());
  std::int64_t offset = 0;
  for (const FieldHeader& f : fields) {
    // The sum is 64-bit, so a huge stored size cannot wrap past the limit check.
    if (f.Size < 0 || offset + f.Size > kMaxDataSize)
      throw Exception("Error in TKorvelDataManager.ReadTableHeaders - invalid size of field \"" + f.Name + "\"");
    l.fields_.push_back(FieldSlot{std::int32_t(offset), f.Size, f.Type});
    offset += f.Size;
  }
  l.dataSize_ = std::int32_t(offset);
  const auto bits = std::int32_t((fields.size() + 7) / 8);
  l.nullBytes_ = header.Version < kWideNullBitsVersion ? std::max(8, bits) : bits;
  // Ten fields need 2 null bytes, or 8 in an older table: 19 and 25 bytes both rise to 32, while
  // 16 null bytes give 33.
  l.trailerSize_ = std::max(l.nullBytes_ + 17, kMinTrailerSize);
  l.recordSize_ = l.dataSize_ + l.trailerSize_;
  l.headerSize_ = HeaderSizeOf(header.Version, std::int32_t(fields.size()));
  return l;
}

void InitNewRecord(std::span<std::uint8_t> rec, const RecordLayout& l, std::int32_t lastAutoIncValue) {
  std::fill(rec.begin(), rec.end(), std::uint8_t(0));
  std::memset(rec.data() + l.NullBitsOffset(), 0xFF, std::size_t(l.NullBytes()));
  SetRecordId(rec.data(), l, lastAutoIncValue + 1);
}

}  // namespace kvt
