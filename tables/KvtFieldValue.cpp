/*
 * Moves single field values between a plain record image and native bytes or C++ types. The typed
 * setters encode their value into bytes and hand them to SetFieldData, the one place that writes a
 * slot and its NULL bit, so the rules on NULL, cutting and terminators hold for each of them. The
 * typed getters look at the NULL bit before they decode the slot. Nothing is kept between calls:
 * the caller owns the record image, and the layout says where each field lies.
 */
#include "tables/KvtFieldValue.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/Exception.h"
#include "platform/FieldType.h"

namespace kvt {

using namespace platform;

namespace {

// Whether native bytes of this type mean NULL in the table's format.
bool StoresAsNull(std::uint8_t type, Bytes native) {
  // The size tests come first so that no bytes past a short value are read. ftTime has no case
  // here, so midnight, stored as 0, remains a value and does not become NULL.
  switch (type) {
    case ftString: return native.empty() || native[0] == 0;
    case ftWideString: return native.size() < 2 || (native[0] == 0 && native[1] == 0);
    case ftDate: return native.size() >= 4 && LoadI32(native.data()) <= 0;
    case ftDateTime: {
      if (native.size() < 8) return false;
      const double ms = LoadF64(native.data());
      // Only the first day counts as NULL: 0 and 86399999 do, while 86400000 and negative values
      // are stored.
      return ms >= 0 && ms < double(kMSecsPerDay);
    }
    default: return false;
  }
}

// Runs before the layout is indexed, as the field number comes straight from the caller.
void CheckField(const RecordLayout& l, std::int32_t field) {
  if (field < 0 || field >= l.FieldCount())
    throw Exception("Error in TKorvelDataManager - field number " + std::to_string(field) + " out of range");
}

}  // namespace

bool GetFieldData(const std::uint8_t* rec, const RecordLayout& l, std::int32_t field, MutableBytes out) {
  CheckField(l, field);
  // Clearing the whole of out first covers both the NULL case and the tail behind a slot shorter
  // than out.
  std::fill(out.begin(), out.end(), std::uint8_t(0));
  if (IsFieldNull(rec, l, field)) return false;
  const Bytes stored = FieldBytes(rec, l, field);
  std::memcpy(out.data(), stored.data(), std::min(out.size(), stored.size()));
  return true;
}

// native must not point into the field's own slot, since the slot is zeroed before native is read.
void SetFieldData(std::uint8_t* rec, const RecordLayout& l, std::int32_t field, std::optional<Bytes> native) {
  CheckField(l, field);
  const FieldSlot& f = l.Field(field);
  MutableBytes slot = FieldBytes(rec, l, field);
  std::fill(slot.begin(), slot.end(), std::uint8_t(0));
  if (!native || StoresAsNull(f.type, *native)) {
    SetFieldNull(rec, l, field, true);
    return;
  }
  // A longer value loses its last bytes. For little-endian numbers those are the high ones, so a
  // 4-byte number in an 8-byte buffer arrives whole.
  std::size_t n = std::min(native->size(), slot.size());
  if (f.type == ftString) {
    // The slot's last byte stays the terminator; the copy ends at the value's own one.
    n = std::min(n, slot.size() > 0 ? slot.size() - 1 : 0);
    // In a 21-byte slot at most 20 bytes are copied; "AB", a zero and "CD" store just "AB". An
    // empty value has already left as NULL.
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(native->data(), 0, n));
    if (end) n = std::size_t(end - native->data());
  } else if (f.type == ftWideString) {
    // Whole units only, and a zero unit always follows them.
    n = std::min(n, slot.size() >= 2 ? slot.size() - 2 : 0) & ~std::size_t(1);
    // Steps by whole units, so a zero high byte next to a zero low byte of the following unit is
    // not taken for the end. A 22-byte slot holds ten units.
    for (std::size_t i = 0; i + 1 < n; i += 2)
      if (native->data()[i] == 0 && native->data()[i + 1] == 0) {
        n = i;
        break;
      }
  }
  // The bytes after the copy are already zero, which supplies the terminator and leaves no remains
  // of an earlier, longer value.
  std::memcpy(slot.data(), native->data(), n);
  SetFieldNull(rec, l, field, false);
}

AnsiString GetStringField(const std::uint8_t* rec, const RecordLayout& l, std::int32_t field) {
  CheckField(l, field);
  // NULL reads as an empty string, matching the write side, where an empty string becomes NULL.
  if (IsFieldNull(rec, l, field)) return {};
  const Bytes b = FieldBytes(rec, l, field);
  return LoadZString(b.data(), b.size());
}

void SetStringField(std::uint8_t* rec, const RecordLayout& l, std::int32_t field, std::string_view value) {
  SetFieldData(rec, l, field, Bytes(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

std::u16string GetWideStringField(const std::uint8_t* rec, const RecordLayout& l, std::int32_t field) {
  CheckField(l, field);
  std::u16string s;
  if (IsFieldNull(rec, l, field)) return s;
  const Bytes b = FieldBytes(rec, l, field);
  // The slot's size bounds the loop, so a missing zero unit cannot lead it into the next field.
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    const char16_t c = char16_t(LoadU16(b.data() + i));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

void SetWideStringField(std::uint8_t* rec, const RecordLayout& l, std::int32_t field, std::u16string_view value) {
  std::vector<std::uint8_t> bytes(value.size() * 2);
  for (std::size_t i = 0; i < value.size(); ++i) StoreU16(bytes.data() + 2 * i, value[i]);
  SetFieldData(rec, l, field, Bytes(bytes));
}

std::optional<std::int64_t> GetIntegerField(const std::uint8_t* rec, const RecordLayout& l, std::int32_t field) {
  CheckField(l, field);
  // The NULL test precedes the type test, so a NULL field of another type gives nullopt and no
  // exception.
  if (IsFieldNull(rec, l, field)) return std::nullopt;
  const std::uint8_t* p = FieldBytes(rec, l, field).data();
  switch (l.Field(field).type) {
    case ftSmallint: return LoadI16(p);
    case ftWord: return LoadU16(p);
    case ftBoolean: return LoadU16(p) != 0 ? 1 : 0;
    case ftInteger: case ftAutoInc: return LoadI32(p);
    // A BCD value is returned in its scaled form; no scale is applied here or in SetIntegerField.
    case ftLargeint: case ftBCD: return LoadI64(p);
    default: throw Exception("GetIntegerField - the field is not of an integer type");
  }
}

void SetIntegerField(std::uint8_t* rec, const RecordLayout& l, std::int32_t field, std::optional<std::int64_t> v) {
  if (!v) return SetFieldData(rec, l, field, std::nullopt);
  CheckField(l, field);
  std::uint8_t b[8] = {};
  switch (l.Field(field).type) {
    // Values are narrowed without a range check: 70000 put into an ftSmallint field is stored as
    // 4464.
    case ftSmallint: StoreI16(b, std::int16_t(*v)); break;
    case ftWord: StoreU16(b, std::uint16_t(*v)); break;
    case ftBoolean: StoreU16(b, *v != 0 ? 1 : 0); break;
    case ftInteger: case ftAutoInc: StoreI32(b, std::int32_t(*v)); break;
    case ftLargeint: case ftBCD: StoreI64(b, *v); break;
    default: throw Exception("SetIntegerField - the field is not of an integer type");
  }
  SetFieldData(rec, l, field, Bytes(b, std::size_t(l.Field(field).size)));
}

// Decodes the slot as a 64-bit float without looking at the field's type, so the caller has to
// pick a field stored that way.
std::optional<double> GetFloatField(const std::uint8_t* rec, const RecordLayout& l, std::int32_t field) {
  CheckField(l, field);
  if (IsFieldNull(rec, l, field)) return std::nullopt;
  return LoadF64(FieldBytes(rec, l, field).data());
}

void SetFloatField(std::uint8_t* rec, const RecordLayout& l, std::int32_t field, std::optional<double> v) {
  if (!v) return SetFieldData(rec, l, field, std::nullopt);
  std::uint8_t b[8];
  StoreF64(b, *v);
  SetFieldData(rec, l, field, Bytes(b, 8));
}

std::optional<TDateTime> GetDateTimeField(const std::uint8_t* rec, const RecordLayout& l, std::int32_t field) {
  CheckField(l, field);
  if (IsFieldNull(rec, l, field)) return std::nullopt;
  const std::uint8_t* p = FieldBytes(rec, l, field).data();
  switch (l.Field(field).type) {
    case ftDate: return DateFieldToDateTime(LoadI32(p));
    case ftTime: return TimeFieldToDateTime(LoadI32(p));
    case ftDateTime: return DateTimeFieldToDateTime(LoadF64(p));
    default: throw Exception("GetDateTimeField - the field is not of a date or time type");
  }
}

// A date that encodes to day 0 or earlier ends up as NULL in SetFieldData, so reading it back
// gives nullopt.
void SetDateTimeField(std::uint8_t* rec, const RecordLayout& l, std::int32_t field, std::optional<TDateTime> v) {
  if (!v) return SetFieldData(rec, l, field, std::nullopt);
  CheckField(l, field);
  std::uint8_t b[8] = {};
  switch (l.Field(field).type) {
    case ftDate: StoreI32(b, DateTimeToDateField(*v)); break;
    // Only the time of day is kept; the date part of the value is dropped.
    case ftTime: StoreI32(b, DateTimeToTimeStamp(*v).Time); break;
    case ftDateTime: StoreF64(b, DateTimeToDateTimeField(*v)); break;
    default: throw Exception("SetDateTimeField - the field is not of a date or time type");
  }
  // All eight bytes are passed for each type. A date or time fills the first four, and
  // SetFieldData cuts the zero rest to the slot.
  SetFieldData(rec, l, field, Bytes(b, 8));
}

}  // namespace kvt
