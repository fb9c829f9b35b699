/*
 * Turns a table schema into a table definition, or throws ENarweDBError at the first thing it
 * cannot accept. MakeTableDef places the fields in the record first and resolves the key names of
 * the indexes to field numbers afterwards, since that lookup needs the full field list.
 */
#include <algorithm>

#include "flat/usNarweConst.h"
#include "flat/usNarweCreate.h"
#include "flat/usNarweRecord.h"

namespace flat {

namespace {
[[noreturn]] void Refuse(const std::string& what) { throw ENarweDBError("Cannot create table: " + what); }
}  // namespace

TTableDef MakeTableDef(const TTableSchema& schema) {
  const int nf = int(schema.Fields.size());
  if (nf < 1) Refuse("a table needs a field");
  if (nf > kMaxFields) throw ENarweDBError(kMsgTooManyFields);
  if (schema.Indexes.empty()) Refuse("a table needs a primary index");
  if (int(schema.Indexes.size()) > kMaxIndexes) throw ENarweDBError(kMsgTooManyIndexes);

  TTableDef def;
  def.FormatVersion = schema.FormatVersion;
  // Ten times the version, cut to an integer, so format 4.0 is compared as 40.
  def.Version10 = int(schema.FormatVersion * 10.0);
  // One status byte per field comes first, so field data starts at nf. With three fields, the
  // first a string of size 20, the first two offsets are 3 and 23.
  std::int32_t offset = nf;
  for (const TFieldSchema& s : schema.Fields) {
    TFieldDesc f;
    f.Name = s.Name;
    f.TypeLetter = s.Type;
    const TnwFieldRecord& type = FieldTypeOf(s.Type);
    if (type.Letter == 'X') Refuse("field " + s.Name + " has no known type");
    int size = type.Size;
    if (s.Type == 'S') {
      if (s.Size < 2 || s.Size > 255) Refuse("string field " + s.Name + " needs a size of 2 to 255");
      size = s.Size;
    }
    if (s.Name.empty() || s.Name.size() > kFbNameSlot - 1) Refuse("field name '" + s.Name + "'");
    // The current field is not in def yet, so a hit can only be an earlier field of that name.
    if (def.FindField(s.Name) >= 0) Refuse("field " + s.Name + " twice");
    f.Size = std::uint16_t(size);
    f.Offset = std::uint16_t(offset);
    // Offsets are stored in 16 bits: field data may end at 65535, but one byte more is refused.
    if (offset + size > 0xFFFF) Refuse("the record is too long");
    offset += size;
    f.Required = s.Required;
    f.HasDefault = s.HasDefault;
    f.HasMin = s.HasMin;
    f.HasMax = s.HasMax;
    f.DefaultText = s.Default;
    f.MinText = s.Min;
    f.MaxText = s.Max;
    if (IsBlobType(s.Type)) def.HasBlob = true;
    def.Fields.push_back(std::move(f));
  }
  // Short records are padded up to the minimum length; the field offsets do not change.
  def.RecordLength = std::max(offset, kMinRecordLength);

  for (std::size_t k = 0; k < schema.Indexes.size(); ++k) {
    const TIndexSchema& s = schema.Indexes[k];
    TIndexDesc x;
    x.Name = s.Name;
    if (s.Fields.empty() || int(s.Fields.size()) > kMaxKeyFields) Refuse("index " + s.Name + " needs 1 to 10 key fields");
    for (const AnsiString& name : s.Fields) {
      const int fn = def.FindField(name);
      if (fn < 0) Refuse("index " + s.Name + " names the missing field " + name);
      if (!IsKeyType(def.Fields[std::size_t(fn)].TypeLetter)) Refuse("field " + name + " cannot be a key");
      x.Fields.push_back(fn);
    }
    if (s.Descending) x.Flags |= ixDescending;
    if (s.CaseInsensitive) x.Flags |= ixCaseInsensitive;
    // Position alone decides: the first index in the schema is the primary one.
    if (k == 0) x.Flags |= ixPrimary;
    def.Indexes.push_back(std::move(x));
  }
  if (def.Version10 < kVersionIndexOptions)
    for (TIndexDesc& x : def.Indexes)
      if (x.Flags & (ixDescending | ixCaseInsensitive)) Refuse("index options need format 4.0 or later");
  return def;
}

}  // namespace flat
