/*
 * Translates the table and field headers of a record file between raw bytes and structs, and holds
 * the version and field type rules that go with them. Two constant offset tables describe the two
 * layouts, so one decoder and one encoder serve both. On reading, GuessVersion picks the layout,
 * the decoders take it as a flag, and CheckVersion judges the version the header itself carries.
 * On writing, the layout follows from header.Version alone. The functions keep no state between
 * calls.
 */
#include "tables/KvtTableFormat.h"

#include <cstdio>

#include "platform/Exception.h"
#include "platform/Format.h"

namespace kvt {

namespace {

// Offsets inside the table header, per layout.
struct TableHeaderOffsets {
  // All are offsets from the start of the header, except idNameSlot, which is the width of the
  // name slot, and size, which is the length of the whole header.
  std::int32_t idName, idNameSlot, fieldCount, recordCount, version, idMode, compression, encrypted, counterByte,
      counter, size;
};
constexpr TableHeaderOffsets kNewTable{4, kIdFieldNameSlot, 260, 264, 268, 276, 277, 278, 279, 280, kTableHeaderSize};
constexpr TableHeaderOffsets kOldTable{4, kOldIdFieldNameSlot, 28, 32, 40, 48, 49, 50, 51, 52, kOldTableHeaderSize};

// The name slot starts at offset 0, so only its width is kept. The bytes between the listed
// members are reserved and have no entry.
struct FieldHeaderOffsets {
  std::int32_t nameSlot, type, size, required, total;
};
constexpr FieldHeaderOffsets kNewField{kFieldNameSlot, 256, 259, 263, kFieldHeaderSize};
constexpr FieldHeaderOffsets kOldField{kOldFieldNameSlot, 21, 24, 28, kOldFieldHeaderSize};

void Need(platform::Bytes bytes, std::int32_t n) {
  if (bytes.size() < std::size_t(n)) throw platform::ETruncated("read past the end of the data");
}

AnsiString TwoDecimals(double v) {
  // A huge damaged version such as 1e100 needs over 100 characters; snprintf cuts it to 63 and the
  // terminator instead of writing past the buffer.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);  // "." whatever the locale: the C locale is kept
  return buf;
}

}  // namespace

TableHeader DecodeTableHeader(platform::Bytes bytes, bool oldLayout) {
  const TableHeaderOffsets& o = oldLayout ? kOldTable : kNewTable;
  // This one check covers every load below, since each offset in the chosen table lies inside
  // o.size.
  Need(bytes, o.size);
  const std::uint8_t* p = bytes.data();
  TableHeader h;
  h.LastAutoIncValue = platform::LoadI32(p);
  h.IdFieldName = platform::LoadShortString(p + o.idName, std::size_t(o.idNameSlot));
  if (h.IdFieldName.empty()) h.IdFieldName = "id";
  h.FieldCount = platform::LoadI32(p + o.fieldCount);
  h.RecordCount = platform::LoadI32(p + o.recordCount);
  h.Version = platform::LoadF64(p + o.version);
  h.IdFieldMode = p[o.idMode] == kIdHidden ? kIdHidden : kIdVisible;
  h.BLOBCompression = p[o.compression];
  h.Encrypted = p[o.encrypted];
  h.ChangeCounter = platform::LoadI32(p + o.counter);
  return h;
}

FieldHeader DecodeFieldHeader(platform::Bytes bytes, bool oldLayout) {
  const FieldHeaderOffsets& o = oldLayout ? kOldField : kNewField;
  Need(bytes, o.total);
  const std::uint8_t* p = bytes.data();
  FieldHeader f;
  f.Name = platform::LoadShortString(p, std::size_t(o.nameSlot));
  f.Type = p[o.type];
  f.Size = platform::LoadI32(p + o.size);
  // Any nonzero byte reads as required, while EncodeHeaders writes exactly 1, so such a byte can
  // change when a header is rewritten.
  f.Required = p[o.required] != 0;
  return f;
}

std::string EncodeHeaders(const TableHeader& header, std::span<const FieldHeader> fields) {
  const bool old = IsOldLayout(header.Version);
  const TableHeaderOffsets& t = old ? kOldTable : kNewTable;
  const FieldHeaderOffsets& f = old ? kOldField : kNewField;
  // Zero filling gives the reserved bytes a defined value, as nothing below writes them. Three
  // fields take 284 + 3 * 267 = 1085 bytes in the current layout and 56 + 3 * 32 = 152 in the old
  // one.
  std::string out(std::size_t(t.size) + std::size_t(f.total) * fields.size(), '\0');
  auto* p = reinterpret_cast<std::uint8_t*>(out.data());
  platform::StoreI32(p, header.LastAutoIncValue);
  platform::StoreShortString(p + t.idName, std::size_t(t.idNameSlot), header.IdFieldName);
  platform::StoreI32(p + t.fieldCount, std::int32_t(fields.size()));
  platform::StoreI32(p + t.recordCount, header.RecordCount);
  platform::StoreF64(p + t.version, header.Version);
  p[t.idMode] = header.IdFieldMode;
  p[t.compression] = header.BLOBCompression;
  p[t.encrypted] = header.Encrypted;
  p[t.counterByte] = std::uint8_t(header.ChangeCounter & 0xFF);
  platform::StoreI32(p + t.counter, header.ChangeCounter);
  std::uint8_t* q = p + t.size;
  for (const FieldHeader& fh : fields) {
    platform::StoreShortString(q, std::size_t(f.nameSlot), fh.Name);
    q[f.type] = fh.Type;
    platform::StoreI32(q + f.size, fh.Size);
    q[f.required] = fh.Required ? 1 : 0;
    q += f.total;
  }
  return out;
}

double GuessVersion(double atOldOffset, std::optional<double> atNewOffset) {
  // In the current layout offset 40 falls inside the id name slot (4 to 259), where zero padding
  // reads as 0.0 and fails this test. A NaN fails both range tests too.
  if (atOldOffset > 1.11 && atOldOffset < kCurrentVersion + 0.001) return atOldOffset;
  if (atNewOffset && *atNewOffset > 4.499 && *atNewOffset < kCurrentVersion + 0.001) return *atNewOffset;
  // Serves only to select the old layout: 2.1 is itself below the oldest version CheckVersion
  // accepts.
  return 2.1;
}

void CheckVersion(double version, std::string_view tableName) {
  // NaN compares false everywhere; it is no version either.
  if (version != version) throw Exception("Error opening table - invalid version = " + platform::FloatToStr(version));
  if (version < 1) throw Exception("Error opening table - invalid version = " + platform::FloatToStr(version));
  // There is no tolerance here, unlike in GuessVersion: 4.5005 passes the guess but is refused,
  // and the message shows it rounded as 4.50.
  if (version > kCurrentVersion)
    throw Exception("Error in TKorvelDataManager.OpenTable - Invalid db engine version in file " +
                    AnsiString(tableName) + ".dat (version = " + TwoDecimals(version) +
                    ", internalCurrentVersion = " + TwoDecimals(kCurrentVersion) + ") !");
  if (version < kOldestSupportedVersion)
    throw Exception("Error in TKorvelDataManager.OpenTable - Unsupported table format (version = " +
                    TwoDecimals(version) + "). Tables older than 2.199 cannot be opened.");
}

// The range test relies on the ordinals from ftString to ftBytes being contiguous. The set must
// match the cases of StoredSizeOf, which returns -1 for the rest.
bool IsSupportedFieldType(std::uint8_t type) {
  return (type >= platform::ftString && type <= platform::ftBytes) || IsBlobFieldType(type) ||
         type == platform::ftWideString || type == platform::ftLargeint;
}

std::int32_t StoredSizeOf(std::uint8_t type, std::int32_t declaredSize) {
  using namespace platform;
  switch (type) {
    case ftString: return declaredSize + 1;
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    case ftInteger: return 4;
    case ftFloat: case ftCurrency: case ftBCD: case ftDate: case ftTime: case ftDateTime: case ftLargeint: return 8;
    case ftBytes: return declaredSize;
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: return 0;
    case ftWideString: return declaredSize + 2;
    default: return -1;
  }
}

// Undoes StoredSizeOf for the types with a declared length: a string of 20 is stored as 21 and
// shown as 20 again, a wide string of 20 as 22.
std::int32_t DeclaredSizeOf(std::uint8_t type, std::int32_t storedSize) {
  switch (type) {
    case platform::ftString: return storedSize - 1;
    case platform::ftWideString: return storedSize - 2;
    case platform::ftBytes: return storedSize;
    default: return 0;
  }
}

}  // namespace kvt
