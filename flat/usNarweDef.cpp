/*
 * Converts between a definition file image and a TTableDef, and derives the names of the files
 * that belong to a table. Reading goes from the table block to the field blocks to the index
 * blocks, and each stage relies on counts or lengths checked by the one before it. A definition
 * that is returned therefore has its fields inside the record data and its index keys on existing
 * fields. Writing lays the same blocks out again but makes no such checks, so its caller must pass
 * a sound definition.
 */
#include "flat/usNarweDef.h"

#include <array>
#include <cmath>

#include "flat/usNarweConst.h"
#include "flat/usNarweRecord.h"
#include "platform/Real48.h"
#include "platform/Text.h"

namespace flat {

namespace {

// The "X" row must stay last: FieldTypeOf returns the back of the array for letters it does not
// find.
constexpr std::array<TnwFieldRecord, 13> kFieldTypes = {{
    {'A', "AutoInc", 4},
    {'B', "Boolean", 2},
    {'C', "Currency", 8},
    {'D', "DateTime", 8},
    {'E', "Rich Memo", 4},
    {'F', "Float", 8},
    {'G', "Graphic", 4},
    {'I', "Integer", 4},
    {'L', "Untyped blob", 4},
    {'M', "Memo", 4},
    {'R', "Real", 6},
    {'S', "String", 0},
    {'X', "Unknown", 0},
}};

// Field offsets are 16-bit, so no usable record is longer than this.
constexpr std::int32_t kMaxRecordLength = 0xFFFF + 0x100;

[[noreturn]] void Damaged(const std::string& what) {
  throw ENarweDBError("Table definition is damaged: " + what);
}

// Scales before truncating, so 2.5 gives 25 and 1.95 gives 19. The clamp keeps the value within
// int, because converting a larger double would be undefined.
int TruncVersion10(double v) {
  double t = std::trunc(v * 10.0);
  if (t > 1e6) return 1000000;
  if (t < -1e6) return -1000000;
  return int(t);
}

// The options are stored as a real number: 6.0 gives 6, which is descending plus case-insensitive.
// The negated test also sends a NaN to 0, and the step through int32 keeps the bit pattern of
// negative values, so -2 becomes 0xFFFFFFFE.
std::uint32_t TruncOptions(double v) {
  double t = std::trunc(v);
  if (!(t >= -2147483648.0 && t <= 2147483647.0)) return 0;
  return std::uint32_t(std::int32_t(t));
}

}  // namespace

std::span<const TnwFieldRecord> FieldTypeTable() { return kFieldTypes; }

const TnwFieldRecord& FieldTypeOf(char letter) {
  for (const auto& r : kFieldTypes)
    if (r.Letter == letter) return r;
  // The "X" row has size 0, so ReadTableDefinition demands no minimum size of a field with an
  // unknown letter.
  return kFieldTypes.back();
}

int TTableDef::AutoIncField() const {
  int found = -1;
  // The loop runs to the end on purpose: with several "A" fields the last one wins.
  for (int i = 0; i < FieldCount(); ++i)
    if (Fields[i].TypeLetter == 'A') found = i;
  return found;
}

std::vector<int> TTableDef::BlobFields() const {
  std::vector<int> out;
  for (int i = 0; i < FieldCount(); ++i)
    if (IsBlobType(Fields[i].TypeLetter)) out.push_back(i);
  return out;
}

int TTableDef::FindIndex(std::string_view name) const {
  for (int i = 0; i < IndexCount(); ++i)
    if (Indexes[i].Name == name) return i;
  return -1;
}

int TTableDef::FindField(std::string_view name) const {
  for (int i = 0; i < FieldCount(); ++i)
    if (platform::SameTextAscii(Fields[i].Name, name)) return i;
  return -1;
}

TTableDef ReadTableDefinition(platform::Bytes image) {
  using platform::LoadI32;
  // The counts sit at fixed offsets inside the first block, so the whole block must be there
  // before they are read.
  if (image.size() < kDefBlockSize) Damaged("the table block is incomplete");
  const std::uint8_t* tb = image.data();
  const std::int32_t fieldCount = LoadI32(tb + kTbFieldCount);
  const std::int32_t indexCount = LoadI32(tb + kTbIndexCount);
  if (fieldCount > kMaxFields) throw ENarweDBError(kMsgTooManyFields);
  if (indexCount > kMaxIndexes) throw ENarweDBError(kMsgTooManyIndexes);
  if (fieldCount < 1) Damaged("no fields");
  if (indexCount < 1) Damaged("no index");

  TTableDef def;
  def.RecordLength = LoadI32(tb + kTbRecordLength);
  def.HasBlob = LoadI32(tb + kTbBlobFlag) != 0;
  def.FormatVersion = platform::Real48ToDouble(tb + kTbVersion);
  def.Version10 = TruncVersion10(def.FormatVersion);
  // A record starts with one status byte per field, hence it can never be shorter than the field
  // count.
  if (def.RecordLength < kMinRecordLength || def.RecordLength < fieldCount ||
      def.RecordLength > kMaxRecordLength)
    Damaged("record length " + std::to_string(def.RecordLength));

  // One table block comes first: 5 fields and 2 indexes need 8 blocks, or 4160 bytes. With this
  // checked, the loops below can address every block without further length tests.
  const std::size_t blocks = 1 + std::size_t(fieldCount) + std::size_t(indexCount);
  if (image.size() < blocks * kDefBlockSize) Damaged("the file ends inside the field or index blocks");

  const bool constraints = def.Version10 >= kVersionConstraints;
  for (int i = 0; i < fieldCount; ++i) {
    const std::uint8_t* fb = tb + (1 + std::size_t(i)) * kDefBlockSize;
    TFieldDesc f;
    f.Name = platform::LoadShortString(fb + kFbName, kFbNameSlot);
    f.TypeLetter = char(fb[kFbType]);
    f.Size = std::uint16_t(LoadI32(fb + kFbSize) & 0xFFFF);
    f.Offset = std::uint16_t(LoadI32(fb + kFbOffset) & 0xFFFF);
    // Below version 2.0 these slots are not read, and the descriptor keeps its empty texts and
    // zero flags.
    if (constraints) {
      f.DefaultText = platform::LoadShortString(fb + kFbDefault, kFbTextSlot);
      f.MinText = platform::LoadShortString(fb + kFbMin, kFbTextSlot);
      f.MaxText = platform::LoadShortString(fb + kFbMax, kFbTextSlot);
      f.Required = LoadI32(fb + kFbRequired);
      f.HasDefault = LoadI32(fb + kFbHasDefault);
      f.HasMin = LoadI32(fb + kFbHasMin);
      f.HasMax = LoadI32(fb + kFbHasMax);
    }
    const TnwFieldRecord& type = FieldTypeOf(f.TypeLetter);
    // The "S" row gives size 0 because the length is set per field, so a string is held to at
    // least one byte here.
    const int need = f.TypeLetter == 'S' ? 1 : type.Size;
    if (f.Size < need) Damaged("field " + std::to_string(i) + " is too small for its type");
    // Data may not touch the status bytes or pass the record's end. With 5 fields and a length of
    // 40, a 4-byte field fits at offsets 5 to 36; offset 4 is a status byte and 37 would end at
    // 41.
    if (f.Offset < fieldCount || std::int32_t(f.Offset) + f.Size > def.RecordLength)
      Damaged("field " + std::to_string(i) + " lies outside the record data");
    def.Fields.push_back(std::move(f));
  }

  const bool options = def.Version10 >= kVersionIndexOptions;
  for (int k = 0; k < indexCount; ++k) {
    const std::uint8_t* ib = tb + (1 + std::size_t(fieldCount) + std::size_t(k)) * kDefBlockSize;
    TIndexDesc x;
    x.Name = platform::LoadShortString(ib + kIbName, kIbNameSlot);
    const std::int32_t keys = LoadI32(ib + kIbKeyCount);
    if (keys < 1 || keys > kMaxKeyFields) Damaged("index " + std::to_string(k) + " key count");
    for (int j = 0; j < keys; ++j) {
      // After the mask the number cannot be negative, so the upper bound is enough: a stored -1
      // becomes 65535 and is refused.
      int fn = int(LoadI32(ib + kIbKeyFields + 4 * std::size_t(j)) & 0xFFFF);
      if (fn >= fieldCount) Damaged("index " + std::to_string(k) + " names a missing field");
      x.Fields.push_back(fn);
    }
    if (options) x.Flags |= TruncOptions(platform::Real48ToDouble(ib + kIbOptions));
    // Index 0 is primary by its position, whatever its options say, and even in versions that
    // carry none.
    if (k == 0) x.Flags |= ixPrimary;
    def.Indexes.push_back(std::move(x));
  }
  return def;
}

std::string WriteTableDefinition(const TTableDef& def) {
  using platform::StoreI32;
  const std::size_t blocks = 1 + def.Fields.size() + def.Indexes.size();
  // The zero fill covers every byte that no field of the layout claims, the spare slot included.
  std::string out(blocks * kDefBlockSize, '\0');
  auto* tb = reinterpret_cast<std::uint8_t*>(out.data());
  StoreI32(tb + kTbFieldCount, std::int32_t(def.Fields.size()));
  StoreI32(tb + kTbIndexCount, std::int32_t(def.Indexes.size()));
  StoreI32(tb + kTbRecordLength, def.RecordLength);
  StoreI32(tb + kTbBlobFlag, def.HasBlob ? 1 : 0);
  platform::DoubleToReal48(def.FormatVersion, tb + kTbVersion);
  for (std::size_t i = 0; i < def.Fields.size(); ++i) {
    const TFieldDesc& f = def.Fields[i];
    std::uint8_t* fb = tb + (1 + i) * kDefBlockSize;
    platform::StoreShortString(fb + kFbName, kFbNameSlot, f.Name);
    fb[kFbType] = std::uint8_t(f.TypeLetter);
    platform::StoreShortString(fb + kFbDefault, kFbTextSlot, f.DefaultText);
    platform::StoreShortString(fb + kFbMin, kFbTextSlot, f.MinText);
    platform::StoreShortString(fb + kFbMax, kFbTextSlot, f.MaxText);
    StoreI32(fb + kFbSize, f.Size);
    StoreI32(fb + kFbOffset, f.Offset);
    StoreI32(fb + kFbRequired, f.Required);
    StoreI32(fb + kFbHasDefault, f.HasDefault);
    StoreI32(fb + kFbHasMin, f.HasMin);
    StoreI32(fb + kFbHasMax, f.HasMax);
  }
  for (std::size_t k = 0; k < def.Indexes.size(); ++k) {
    const TIndexDesc& x = def.Indexes[k];
    std::uint8_t* ib = tb + (1 + def.Fields.size() + k) * kDefBlockSize;
    platform::StoreShortString(ib + kIbName, kIbNameSlot, x.Name);
    StoreI32(ib + kIbKeyCount, std::int32_t(x.Fields.size()));
    for (std::size_t j = 0; j < x.Fields.size() && j < std::size_t(kMaxKeyFields); ++j)
      StoreI32(ib + kIbKeyFields + 4 * j, x.Fields[j]);
    // The primary flag is left out because the reader sets it again from the index's position.
    platform::DoubleToReal48(double(x.Flags & ~ixPrimary), ib + kIbOptions);
  }
  return out;
}

// A dot counts only after the last slash of either kind. With ".blb", "a.b/t.nwt" becomes
// "a.b/t.blb", while "a.b/t" has no extension and becomes "a.b/t.blb" too.
std::string ChangeFileExt(const std::string& path, std::string_view ext) {
  std::size_t slash = path.find_last_of("/\\");
  std::size_t dot = path.find_last_of('.');
  std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                         ? path.substr(0, dot)
                         : path;
  return base + std::string(ext);
}

std::string RecordFileName(const std::string& tableName) { return ChangeFileExt(tableName, ".NWD"); }
std::string BlobFileName(const std::string& tableName) { return ChangeFileExt(tableName, ".blb"); }

namespace {
// The index number picks the letter: 0 with digit '1' gives ".na1" and 25 gives ".nz1", so the 26
// indexes allowed just use up the alphabet.
std::string IndexExt(int index, char digit) {
  std::string ext = ".n";
  ext += char('a' + index);
  ext += digit;
  return ext;
}
}  // namespace

std::string NodeFileName(const std::string& tableName, int index) {
  return ChangeFileExt(tableName, IndexExt(index, '1'));
}
std::string LevelTwoFileName(const std::string& tableName, int index) {
  return ChangeFileExt(tableName, IndexExt(index, '2'));
}

}  // namespace flat
