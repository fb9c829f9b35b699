// Index definitions of the table engine and what the indexes need to know of a table's
// records. An index orders a table's records by a list of key segments; each segment is a
// stored field or the record id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "platform/FieldType.h"
#include "tables/KvtRecordLayout.h"
#include "tables/KvtTableFormat.h"

namespace kvt {

// The data-access layer's index options, as stored in a definition's Options byte.
enum TKvtIndexOption : std::uint8_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
  ixNonMaintained = 32,
};

// Segment number that names the record id rather than a stored field.
constexpr std::int32_t kRecordIdSegment = -1;

// Name prefixes that tell the kinds of index apart.
inline constexpr const char* kSystemIndexPrefix = "@";            // "@" + IdFieldName, "@" + field
inline constexpr const char* kAutoCaseInsensitivePrefix = "@@";  // "@@" + string field
inline constexpr const char* kTemporaryIndexPrefix = "$_IDX_";    // never stored

// One index definition (IndexHeaderType). Stored in T.idx as: Name (short string, 21 or 256
// bytes), SegmentCount (4), Segments (4 each), AscendingBits and CaseInsensitiveBits
// ((SegmentCount + 7) div 8 bytes each, bit i mod 8 of byte i div 8 for segment i),
// CaseInsensitive (1), Descending (1), Options (1, only from format version 2.2 on).
struct IndexHeaderType {
  AnsiString Name;
  std::vector<std::int32_t> Segments;
  std::vector<std::uint8_t> AscendingBits;
  std::vector<std::uint8_t> CaseInsensitiveBits;
  bool CaseInsensitive = false;
  bool Descending = false;
  std::uint8_t Options = 0;

  std::int32_t SegmentCount() const { return std::int32_t(Segments.size()); }
  static std::size_t BitBytes(std::size_t segments) { return (segments + 7) / 8; }
  bool SegmentAscending(std::size_t i) const { return (AscendingBits[i / 8] >> (i % 8)) & 1; }
  bool SegmentCaseInsensitive(std::size_t i) const { return (CaseInsensitiveBits[i / 8] >> (i % 8)) & 1; }
  void SetBits(std::size_t i, bool ascending, bool caseInsensitive);
  bool Temporary() const { return Name.rfind(kTemporaryIndexPrefix, 0) == 0; }
  bool operator==(const IndexHeaderType&) const = default;
};

// Types that can be key segments: codes 1 to 11, ftWideString and ftLargeint.
inline bool KvtIndexableType(platform::TFieldType t) {
  return (t >= platform::ftString && t <= platform::ftDateTime) || t == platform::ftWideString ||
         t == platform::ftLargeint;
}

// One stored field as the indexes see it: name, type, where its value sits in a record image
// and how many bytes it takes there.
struct TKvtIndexField {
  AnsiString Name;
  platform::TFieldType Type = platform::ftUnknown;
  std::int32_t Offset = 0;
  std::int32_t Size = 0;
};

// The record layout the indexes work on. A record image holds the field values at their
// offsets, the RecordId (signed 32-bit) at DataSize and the NullBits right after it (bit i mod 8
// of byte i div 8 set: field i is NULL). Version is the table's format version: up to 4.499 the
// index names in T.idx take 21 bytes, later 256; up to 4.49 names are limited to 20 characters.
struct TKvtIndexLayout {
  std::vector<TKvtIndexField> Fields;
  std::int32_t DataSize = 0;
  AnsiString IdFieldName = "id";
  double Version = 4.5;

  std::int32_t FieldCount() const { return std::int32_t(Fields.size()); }
  std::int32_t RecordIdOffset() const { return DataSize; }
  std::int32_t NullBitsOffset() const { return DataSize + 4; }
  bool WideIndexNames() const { return Version > 4.499 + 1e-9; }
  std::size_t IndexNameSlot() const { return WideIndexNames() ? 256 : 21; }
  std::size_t MaxIndexNameLength() const { return Version < 4.49 + 1e-9 ? 20 : 255; }
  // Field position by name without regard to case; IdFieldName gives kRecordIdSegment, an
  // unknown name -2.
  std::int32_t FieldNo(std::string_view name) const;
};

// The indexes' view of an open table's headers and layout.
TKvtIndexLayout KvtIndexLayoutOf(const TableHeader& header, std::span<const FieldHeader> fields,
                                 const RecordLayout& layout);

}  // namespace kvt
