// The table definition: the field-type table, field and index descriptors, and the reader
// and writer of the definition file (".nwt").
//
// Definition file: a sequence of 520-byte blocks, one table block, then one field block per
// field, then one index block per index. No signature or checksum.
//
//   Table block            Field block                        Index block
//   320 int32 fields       0   short string[65] name          0   short string[256] name
//   324 int32 indexes      65  char type letter               320 int32 key field count
//   328 int32 rec length   128 short string[64] default (2.0) 324+4k int32 field number
//   332 int32 blob flag    192 short string[64] minimum (2.0) 400 Real48 options (4.0)
//   418 Real48 version     256 short string[64] maximum (2.0)
//                          320 int32 size (low 16 bits)
//                          324 int32 offset (low 16 bits)
//                          328 int32 not interpreted
//                          332 int32 required (2.0)
//                          336/340/344 int32 has default/min/max (2.0)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/Bytes.h"

namespace flat {

using platform::AnsiString;

inline constexpr std::size_t kDefBlockSize = 520;

// Table block offsets.
inline constexpr std::size_t kTbFieldCount = 320;
inline constexpr std::size_t kTbIndexCount = 324;
inline constexpr std::size_t kTbRecordLength = 328;
inline constexpr std::size_t kTbBlobFlag = 332;
inline constexpr std::size_t kTbVersion = 418;

// Field block offsets and slot widths.
inline constexpr std::size_t kFbName = 0, kFbNameSlot = 65;
inline constexpr std::size_t kFbType = 65;
inline constexpr std::size_t kFbDefault = 128, kFbMin = 192, kFbMax = 256, kFbTextSlot = 64;
inline constexpr std::size_t kFbSize = 320, kFbOffset = 324, kFbSpare = 328;
inline constexpr std::size_t kFbRequired = 332, kFbHasDefault = 336, kFbHasMin = 340, kFbHasMax = 344;

// Index block offsets.
inline constexpr std::size_t kIbName = 0, kIbNameSlot = 256;
inline constexpr std::size_t kIbKeyCount = 320;
inline constexpr std::size_t kIbKeyFields = 324;
inline constexpr std::size_t kIbOptions = 400;

// Limits checked when a table is opened.
inline constexpr int kMaxFields = 76;
inline constexpr int kMaxIndexes = 26;
inline constexpr int kMaxKeyFields = 10;

// Format-version thresholds, as trunc(version x 10).
inline constexpr int kVersionConstraints = 20;  // field blocks carry required/default/min/max
inline constexpr int kVersionLargeIndex = 30;   // index files use the large layout with key prefixes
inline constexpr int kVersionIndexOptions = 40; // index blocks carry options

// Index flags (one 32-bit word per index in memory).
inline constexpr std::uint32_t ixPrimary = 1;
inline constexpr std::uint32_t ixDescending = 2;
inline constexpr std::uint32_t ixCaseInsensitive = 4;

// One row of the fixed field-type table.
struct TnwFieldRecord {
  char Letter;
  const char* Name;
  int Size;  // storage size in the record; 0 for "S" (given per field) and "X"
};

// The rows in letter order: A B C D E F G I L M R S X.
std::span<const TnwFieldRecord> FieldTypeTable();
// The row of a type letter; unknown letters give the "X" row.
const TnwFieldRecord& FieldTypeOf(char letter);

inline bool IsBlobType(char t) { return t == 'M' || t == 'E' || t == 'G' || t == 'L'; }
inline bool IsStringType(char t) { return t == 'S'; }
inline bool IsIntegerType(char t) { return t == 'A' || t == 'I'; }
inline bool IsDoubleType(char t) { return t == 'C' || t == 'D' || t == 'F'; }
// Types that an index may use as key fields.
inline bool IsKeyType(char t) {
  return t == 'A' || t == 'B' || t == 'C' || t == 'D' || t == 'F' || t == 'I' || t == 'R' || t == 'S';
}

struct TFieldDesc {
  AnsiString Name;
  char TypeLetter = 'X';
  std::uint16_t Size = 0;
  std::uint16_t Offset = 0;
  std::int32_t Required = 0;
  std::int32_t HasDefault = 0;
  std::int32_t HasMin = 0;
  std::int32_t HasMax = 0;
  AnsiString DefaultText;
  AnsiString MinText;
  AnsiString MaxText;
};

struct TIndexDesc {
  AnsiString Name;
  std::vector<int> Fields;  // key field numbers in key order (1 to 10)
  std::uint32_t Flags = 0;  // ixPrimary | ixDescending | ixCaseInsensitive
  bool Descending() const { return (Flags & ixDescending) != 0; }
  bool CaseInsensitive() const { return (Flags & ixCaseInsensitive) != 0; }
};

struct TTableDef {
  std::int32_t RecordLength = 0;
  bool HasBlob = false;
  double FormatVersion = 0;
  int Version10 = 0;  // trunc(FormatVersion x 10)
  std::vector<TFieldDesc> Fields;
  std::vector<TIndexDesc> Indexes;

  int FieldCount() const { return int(Fields.size()); }
  int IndexCount() const { return int(Indexes.size()); }
  bool LargeIndexLayout() const { return Version10 >= kVersionLargeIndex; }
  // The auto-increment field (the last "A" field), -1 when none.
  int AutoIncField() const;
  // Field numbers of the blob fields, in field order.
  std::vector<int> BlobFields() const;
  // -1 when absent; names are compared exactly.
  int FindIndex(std::string_view name) const;
  // -1 when absent; names are compared without regard to ASCII case.
  int FindField(std::string_view name) const;
};

// Reads a definition file image. Throws ENarweDBError with "Number of fields in table exceeds
// maximum" / "Number of indexes in table exceeds maximum" for the limits, and with a text
// naming the fault for a definition that cannot describe a usable table (short file, field
// data overlapping the status bytes or outside the record, a key field that does not exist,
// a record shorter than a free record).
TTableDef ReadTableDefinition(platform::Bytes image);

// Writes the definition file image of def at def.FormatVersion (the table creator and test
// fixtures use it). Parts that the version does not carry are written as given anyway; a
// reader below the threshold ignores them.
std::string WriteTableDefinition(const TTableDef& def);

// Derived file names: the extension is replaced from the last dot of the file name on.
std::string ChangeFileExt(const std::string& path, std::string_view ext);
std::string RecordFileName(const std::string& tableName);   // ".NWD"
std::string BlobFileName(const std::string& tableName);     // ".blb"
std::string NodeFileName(const std::string& tableName, int index);      // ".na1" ...
std::string LevelTwoFileName(const std::string& tableName, int index);  // ".na2" ...

}  // namespace flat
