// The fixed-size record of a table and how to reach a field in a plain (deciphered) record
// image.
//
// One record, RecordSize bytes:
//   field values at their offsets (DataSize) | RecordId i32 (4) | NullBits (B) |
//   RecordCrc short string in 13 (only for encrypted tables, else zero) | zero padding
// B = (FieldCount + 7) div 8 (8 for tables older than 1.24); the trailer after the field
// values is B + 17 bytes, but at least 32. Bit (i mod 8) of NullBits byte (i div 8) set:
// field i is NULL, whatever its value bytes hold. Record n starts at HeaderSize +
// n * RecordSize in T.dat.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/Bytes.h"
#include "platform/DateTime.h"
#include "tables/KvtTableFormat.h"

namespace kvt {

constexpr std::int32_t kRecordIdSize = 4;
constexpr std::int32_t kRecordCrcSlot = 13;   // short string of up to 12 characters
constexpr std::int32_t kMinTrailerSize = 32;
// Upper bound on DataSize that a table may declare (16 MiB; a damaged header beyond it is
// refused): a record is read, cached and logged whole, several copies at a time.
constexpr std::int32_t kMaxDataSize = 0x100'0000;

struct FieldSlot {
  std::int32_t offset = 0;  // FieldOffset: sum of the stored sizes before it
  std::int32_t size = 0;    // stored size
  std::uint8_t type = 0;    // platform::TFieldType ordinal
};

class RecordLayout {
 public:
  RecordLayout() = default;
  // Raises Exception "Error in TKorvelDataManager.ReadTableHeaders - invalid size of field
  // \"name\"" for a negative stored size or a DataSize beyond kMaxDataSize (damaged header).
  static RecordLayout Compute(const TableHeader& header, std::span<const FieldHeader> fields);

  std::int32_t FieldCount() const { return std::int32_t(fields_.size()); }
  const FieldSlot& Field(std::int32_t i) const { return fields_[std::size_t(i)]; }
  std::span<const FieldSlot> Fields() const { return fields_; }

  std::int32_t DataSize() const { return dataSize_; }
  std::int32_t NullBytes() const { return nullBytes_; }  // B
  std::int32_t TrailerSize() const { return trailerSize_; }
  std::int32_t RecordSize() const { return recordSize_; }
  std::int64_t HeaderSize() const { return headerSize_; }

  std::int32_t RecordIdOffset() const { return dataSize_; }
  std::int32_t NullBitsOffset() const { return dataSize_ + kRecordIdSize; }
  std::int32_t RecordCrcOffset() const { return dataSize_ + kRecordIdSize + nullBytes_; }
  // File offset of record physRecNo.
  std::int64_t RecordOffset(std::int64_t physRecNo) const { return headerSize_ + physRecNo * recordSize_; }

 private:
  std::vector<FieldSlot> fields_;
  std::int32_t dataSize_ = 0;
  std::int32_t nullBytes_ = 1;
  std::int32_t trailerSize_ = kMinTrailerSize;
  std::int32_t recordSize_ = kMinTrailerSize;
  std::int64_t headerSize_ = kTableHeaderSize;
};

// ---- access to a plain record image (RecordSize bytes at rec) ---------------------------
inline bool IsFieldNull(const std::uint8_t* rec, const RecordLayout& l, std::int32_t field) {
  return (rec[l.NullBitsOffset() + field / 8] >> (field % 8)) & 1;
}
inline void SetFieldNull(std::uint8_t* rec, const RecordLayout& l, std::int32_t field, bool isNull) {
  std::uint8_t& b = rec[l.NullBitsOffset() + field / 8];
  const auto bit = std::uint8_t(1u << (field % 8));
  b = isNull ? std::uint8_t(b | bit) : std::uint8_t(b & ~bit);
}
// The field's stored bytes (its slot, whatever the null bit says).
inline platform::Bytes FieldBytes(const std::uint8_t* rec, const RecordLayout& l, std::int32_t field) {
  const FieldSlot& f = l.Field(field);
  return {rec + f.offset, std::size_t(f.size)};
}
inline platform::MutableBytes FieldBytes(std::uint8_t* rec, const RecordLayout& l, std::int32_t field) {
  const FieldSlot& f = l.Field(field);
  return {rec + f.offset, std::size_t(f.size)};
}
inline std::int32_t GetRecordId(const std::uint8_t* rec, const RecordLayout& l) {
  return platform::LoadI32(rec + l.RecordIdOffset());
}
inline void SetRecordId(std::uint8_t* rec, const RecordLayout& l, std::int32_t id) {
  platform::StoreI32(rec + l.RecordIdOffset(), id);
}
// A fresh record: all zero, every NullBits byte 0xFF, RecordId = lastAutoIncValue + 1.
void InitNewRecord(std::span<std::uint8_t> rec, const RecordLayout& l, std::int32_t lastAutoIncValue);

// ---- stored date forms -------------------------------------------------------------------
// ftDate: i32 day number, day 1 = 1 January of year 1 (date-time number 0 is day 693594).
// ftDateTime: f64 time-stamp milliseconds, day number * 86,400,000 + milliseconds of the day
// (date-time number 0 is 693594 * 86,400,000). ftTime: i32 milliseconds since midnight.
inline platform::TDateTime DateFieldToDateTime(std::int32_t dayNumber) {
  return platform::TimeStampToDateTime({0, dayNumber});
}
inline std::int32_t DateTimeToDateField(platform::TDateTime t) { return platform::DateTimeToTimeStamp(t).Date; }
inline platform::TDateTime DateTimeFieldToDateTime(double msecs) {
  return platform::TimeStampToDateTime(platform::MSecsToTimeStamp(msecs));
}
inline double DateTimeToDateTimeField(platform::TDateTime t) {
  return platform::TimeStampToMSecs(platform::DateTimeToTimeStamp(t));
}
inline platform::TDateTime TimeFieldToDateTime(std::int32_t msecs) {
  return double(msecs) / platform::kMSecsPerDay;
}

}  // namespace kvt
