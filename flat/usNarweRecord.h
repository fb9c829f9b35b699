// The record image (record file, work buffers, key buffers) and the table information record.
//
// Live record:  bytes 0 .. fieldCount-1 one status byte per field (0 null, 1 value; 2 only in
//               key buffers in memory, sorting above every value), and at each field's offset
//               its data in the type's encoding, all zeros while the field is null.
// Free record:  byte 0 = 0xFF, bytes 4..7 int32 next free record (-1 at the end), rest zero.
//
// Field data encodings: "A"/"I" int32; "B" 16-bit word (0 false); "C"/"D"/"F" double ("D" days
// since 1899-12-30); "R" Real48; "S" zero-terminated text of at most size-1 characters;
// "M"/"E"/"G"/"L" int32 blob reference (byte offset of the first blob block).
#pragma once

#include <cstdint>
#include <cstring>

#include "flat/usNarweDef.h"
#include "platform/Bytes.h"
#include "platform/Real48.h"

namespace flat {

inline constexpr std::uint8_t kStatusNull = 0;
inline constexpr std::uint8_t kStatusValue = 1;
inline constexpr std::uint8_t kStatusHigh = 2;  // key buffers only

inline constexpr std::uint8_t kFreeRecordMark = 0xFF;
inline constexpr std::size_t kFreeRecordNext = 4;
// A free record needs its mark and next word; shorter records cannot be freed.
inline constexpr std::int32_t kMinRecordLength = 8;

inline bool IsFreeRecord(const std::uint8_t* rec) { return rec[0] == kFreeRecordMark; }
// Fills rec (length bytes) as a free record pointing to next.
inline void MakeFreeRecord(std::uint8_t* rec, std::int32_t length, std::int32_t next) {
  std::memset(rec, 0, std::size_t(length));
  rec[0] = kFreeRecordMark;
  platform::StoreI32(rec + kFreeRecordNext, next);
}
inline std::int32_t FreeRecordNext(const std::uint8_t* rec) {
  return platform::LoadI32(rec + kFreeRecordNext);
}

// Typed access to one field of a record image. The descriptors come from a definition that
// ReadTableDefinition validated, so offset + size lies inside the record.
inline std::uint8_t FieldStatus(const std::uint8_t* rec, int field) { return rec[field]; }
inline bool FieldHasValue(const std::uint8_t* rec, int field) { return rec[field] == kStatusValue; }
inline std::uint8_t* FieldData(std::uint8_t* rec, const TFieldDesc& f) { return rec + f.Offset; }
inline const std::uint8_t* FieldData(const std::uint8_t* rec, const TFieldDesc& f) {
  return rec + f.Offset;
}

// Null: status 0 and data zeroed.
inline void SetFieldNull(std::uint8_t* rec, int field, const TFieldDesc& f) {
  rec[field] = kStatusNull;
  std::memset(rec + f.Offset, 0, f.Size);
}

inline std::int32_t GetFieldInt32(const std::uint8_t* rec, const TFieldDesc& f) {
  return platform::LoadI32(rec + f.Offset);
}
inline void SetFieldInt32(std::uint8_t* rec, int field, const TFieldDesc& f, std::int32_t v) {
  rec[field] = kStatusValue;
  platform::StoreI32(rec + f.Offset, v);
}

inline double GetFieldDouble(const std::uint8_t* rec, const TFieldDesc& f) {
  return platform::LoadF64(rec + f.Offset);
}
inline void SetFieldDouble(std::uint8_t* rec, int field, const TFieldDesc& f, double v) {
  rec[field] = kStatusValue;
  platform::StoreF64(rec + f.Offset, v);
}

inline bool GetFieldBool(const std::uint8_t* rec, const TFieldDesc& f) {
  return platform::LoadU16(rec + f.Offset) != 0;
}
inline void SetFieldBool(std::uint8_t* rec, int field, const TFieldDesc& f, bool v) {
  rec[field] = kStatusValue;
  platform::StoreU16(rec + f.Offset, v ? 1 : 0);
}

// "R" fields: read as double, written back as Real48 (rounded to its 39-bit fraction).
inline double GetFieldReal(const std::uint8_t* rec, const TFieldDesc& f) {
  return platform::Real48ToDouble(rec + f.Offset);
}
inline void SetFieldReal(std::uint8_t* rec, int field, const TFieldDesc& f, double v) {
  platform::DoubleToReal48(v, rec + f.Offset);
  rec[field] = kStatusValue;
}

// "S" fields: at most Size-1 characters, always zero-terminated inside the slot.
inline AnsiString GetFieldString(const std::uint8_t* rec, const TFieldDesc& f) {
  return platform::LoadZString(rec + f.Offset, f.Size ? f.Size - 1u : 0u);
}
inline void SetFieldString(std::uint8_t* rec, int field, const TFieldDesc& f, std::string_view s) {
  std::size_t room = f.Size ? f.Size - 1u : 0u;
  if (s.size() > room) s = s.substr(0, room);
  std::memset(rec + f.Offset, 0, f.Size);
  if (!s.empty()) std::memcpy(rec + f.Offset, s.data(), s.size());
  rec[field] = kStatusValue;
}

// Blob fields: the reference is the position of the value's first block.
inline std::int32_t GetBlobRef(const std::uint8_t* rec, const TFieldDesc& f) {
  return platform::LoadI32(rec + f.Offset);
}
inline void SetBlobRef(std::uint8_t* rec, const TFieldDesc& f, std::int32_t pos) {
  platform::StoreI32(rec + f.Offset, pos);
}

// The table information record, kept in node 1 of index 0's node file as five int32 words.
struct TTableInfo {
  std::int32_t FreeCount = 0;
  std::int32_t FirstFree = -1;
  std::int32_t NextAutoInc = 0;
  std::int32_t ModCount = 0;
  std::int32_t Spare = 0;
};
inline constexpr std::size_t kTableInfoSize = 20;
inline void LoadTableInfo(const std::uint8_t* p, TTableInfo& ti) {
  ti.FreeCount = platform::LoadI32(p);
  ti.FirstFree = platform::LoadI32(p + 4);
  ti.NextAutoInc = platform::LoadI32(p + 8);
  ti.ModCount = platform::LoadI32(p + 12);
  ti.Spare = platform::LoadI32(p + 16);
}
inline void StoreTableInfo(std::uint8_t* p, const TTableInfo& ti) {
  platform::StoreI32(p, ti.FreeCount);
  platform::StoreI32(p + 4, ti.FirstFree);
  platform::StoreI32(p + 8, ti.NextAutoInc);
  platform::StoreI32(p + 12, ti.ModCount);
  platform::StoreI32(p + 16, ti.Spare);
}

}  // namespace flat
