// The record file T.dat of a table: its header, its field headers, the field type codes with
// their stored sizes, and how the format version is recognised.
//
// Current layout (versions 4.49 and later; this engine writes 4.5), table header 284 bytes:
//   LastAutoIncValue i32 (0) | IdFieldName short string in 256 (4) | FieldCount i32 (260) |
//   RecordCount i32 (264) | Version f64 (268) | IdFieldMode u8 (276) | BLOBCompression u8 (277) |
//   Encrypted u8 (278) | low byte of ChangeCounter u8 (279, ignored on reading) |
//   ChangeCounter i32 (280)
// then FieldCount field headers of 267 bytes:
//   name short string in 256 (0) | type u8 (256) | reserved 2 (257) | size i32 (259) |
//   required u8 (263) | reserved 3 (264)
//
// Old layout (versions below 4.49), table header 56 bytes:
//   LastAutoIncValue i32 (0) | IdFieldName short string in 24 (4) | FieldCount i32 (28) |
//   RecordCount i32 (32) | reserved 4 (36) | Version f64 (40) | IdFieldMode u8 (48) |
//   BLOBCompression u8 (49) | Encrypted u8 (50) | low byte of ChangeCounter u8 (51) |
//   ChangeCounter i32 (52)
// then FieldCount field headers of 32 bytes:
//   name short string in 21 (0) | type u8 (21) | reserved 2 (22) | size i32 (24) |
//   required u8 (28) | reserved 3 (29)
//
// Records follow the last field header without a gap (see KvtRecordLayout.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"
#include "platform/FieldType.h"

namespace kvt {

using platform::AnsiString;

// ---- versions ----------------------------------------------------------------------------
constexpr double kCurrentVersion = 4.5;        // written by this engine
constexpr double kNewLayoutVersion = 4.49;     // from here on the current layout
constexpr double kOldestSupportedVersion = 2.199;  // older tables are refused
constexpr double kWideNullBitsVersion = 1.24;  // below it the null bitmap is always 8 bytes

// ---- sizes and offsets -------------------------------------------------------------------
constexpr std::int32_t kTableHeaderSize = 284;
constexpr std::int32_t kFieldHeaderSize = 267;
constexpr std::int32_t kOldTableHeaderSize = 56;
constexpr std::int32_t kOldFieldHeaderSize = 32;
constexpr std::int32_t kIdFieldNameSlot = 256;     // short string slot, up to 255 characters
constexpr std::int32_t kOldIdFieldNameSlot = 24;   // up to 23 characters
constexpr std::int32_t kFieldNameSlot = 256;
constexpr std::int32_t kOldFieldNameSlot = 21;     // up to 20 characters
constexpr std::int32_t kMaxNameLength = 253;       // field and index names at creation

// Where the version double sits in each layout; used to recognise the layout.
constexpr std::int32_t kOldVersionOffset = 40;
constexpr std::int32_t kVersionOffset = 268;
// A file must be longer than this for the current-layout version to be looked at.
constexpr std::int64_t kVersionProbeMinFileSize = 272;

// IdFieldMode values: the record id shown as an auto-increment field, or hidden.
constexpr std::uint8_t kIdVisible = 0xF0;
constexpr std::uint8_t kIdHidden = 0xFC;

// ---- the headers -------------------------------------------------------------------------
struct TableHeader {
  std::int32_t LastAutoIncValue = 0;
  AnsiString IdFieldName = "id";  // an empty stored name reads as "id"
  std::int32_t FieldCount = 0;
  std::int32_t RecordCount = 0;
  double Version = kCurrentVersion;
  std::uint8_t IdFieldMode = kIdHidden;  // any stored value but 0xFC reads as 0xF0
  std::uint8_t BLOBCompression = 0;      // 0 none, 1 fastest, 2 default, 3 max
  std::uint8_t Encrypted = 0;            // 0 or 1
  std::int32_t ChangeCounter = 0;
};

struct FieldHeader {
  AnsiString Name;
  std::uint8_t Type = 0;     // platform::TFieldType ordinal
  std::int32_t Size = 0;     // stored size in the record, bytes
  bool Required = false;
};

inline bool IsOldLayout(double version) { return version < kNewLayoutVersion; }
inline std::int32_t TableHeaderSizeOf(double version) {
  return IsOldLayout(version) ? kOldTableHeaderSize : kTableHeaderSize;
}
inline std::int32_t FieldHeaderSizeOf(double version) {
  return IsOldLayout(version) ? kOldFieldHeaderSize : kFieldHeaderSize;
}
// File offset right after the last field header.
inline std::int64_t HeaderSizeOf(double version, std::int32_t fieldCount) {
  return std::int64_t(TableHeaderSizeOf(version)) + std::int64_t(FieldHeaderSizeOf(version)) * fieldCount;
}

// Decoders take exactly the bytes of one header in the given layout (the span must be at
// least that long; a shorter one raises platform::ETruncated).
TableHeader DecodeTableHeader(platform::Bytes bytes, bool oldLayout);
FieldHeader DecodeFieldHeader(platform::Bytes bytes, bool oldLayout);
// The table header and every field header, in the layout that header.Version selects.
// FieldCount written is fields.size().
std::string EncodeHeaders(const TableHeader& header, std::span<const FieldHeader> fields);

// ---- version recognition -----------------------------------------------------------------
// The version guessed from the double at offset 40 and, when the file is longer than 272
// bytes, the one at offset 268: a value in (1.11, 4.501) at 40 means the old layout; else a
// value in (4.499, 4.501) at 268 the current one; else 2.1 (old layout). The header itself is
// then read in the layout of the guess, and its own Version counts.
double GuessVersion(double atOldOffset, std::optional<double> atNewOffset);

// Raises the refusal of a version outside what this engine reads:
//   below 1:   "Error opening table - invalid version = " + the number as the platform writes it
//   above 4.5: "Error in TKorvelDataManager.OpenTable - Invalid db engine version in file " +
//              T.dat + " (version = v, internalCurrentVersion = 4.50) !"  (two decimals, ".")
//   below 2.199 (older formats are not converted here): "Error in TKorvelDataManager.OpenTable
//              - Unsupported table format (version = v). Tables older than 2.199 cannot be opened."
void CheckVersion(double version, std::string_view tableName);

// ---- field types -------------------------------------------------------------------------
// The value types a table can store (codes 1-12, 15-18, 24, 25).
bool IsSupportedFieldType(std::uint8_t type);
// ftBlob, ftMemo, ftGraphic, ftFmtMemo (15-18): the value lives in the blob files.
inline bool IsBlobFieldType(std::uint8_t type) { return type >= platform::ftBlob && type <= platform::ftFmtMemo; }
// Stored size of a field from its declared size: string +1, wide string +2, bytes as
// declared, blobs 0, the fixed types their width. -1 for a type that cannot be stored.
std::int32_t StoredSizeOf(std::uint8_t type, std::int32_t declaredSize);
// The size the dataset shows: stored - 1 for ftString, - 2 for ftWideString, the stored size
// for ftBytes, 0 otherwise.
std::int32_t DeclaredSizeOf(std::uint8_t type, std::int32_t storedSize);

}  // namespace kvt
