/*
 * Turns typed values into the native bytes of a dataset's current record and back. Reads test for
 * null, fetch the bytes through GetData and decode them by data type; writes convert and check the
 * value, build the bytes and end in SetData, while blob types go through a stream instead. A type
 * that does not match a getter or setter is passed on to another one, with text as the last
 * resort. A field must be attached to a dataset before its value is touched, otherwise
 * DatabaseError is called.
 */
#include "platform/Field.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/DataSet.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace platform {
namespace {

AnsiString RangeText(double v) {
  return FloatToStr(v);
}

[[noreturn]] void RangeError(double v, double lo, double hi, const AnsiString& name) {
  DatabaseError(RangeText(v) + " is not a valid value for field '" + name + "'. The allowed range is " +
                RangeText(lo) + " to " + RangeText(hi));
}

}  // namespace

// Goes through the time stamp for every type, so rounding to the millisecond can carry into the
// next day before the parts are separated. For 1.25 a date field gets 693595, a time field
// 21,600,000 and a date-time field 59,926,629,600,000.
double DateTimeToNative(TFieldType type, TDateTime t) {
  const TTimeStamp ts = DateTimeToTimeStamp(t);
  switch (type) {
    case ftDate:
      return ts.Date;
    case ftTime:
      return ts.Time;
    default:
      return TimeStampToMSecs(ts);
  }
}

TDateTime NativeToDateTime(TFieldType type, double native) {
  switch (type) {
    case ftDate:
      // TTimeStamp lists Time before Date, so the zero here is midnight.
      return TimeStampToDateTime(TTimeStamp{0, std::int32_t(native)});
    case ftTime:
      // kDateDelta is day zero of the date-time number, so a time alone comes back as a pure
      // fraction.
      return TimeStampToDateTime(TTimeStamp{std::int32_t(native), kDateDelta});
    default:
      return TimeStampToDateTime(MSecsToTimeStamp(native));
  }
}

// A negative size becomes 0, because the buffer sizes below are computed from it. The field starts
// without a dataset.
TField::TField(TFieldType type, AnsiString name, int size, TFieldKind kind)
    : fieldName_(std::move(name)), dataType_(type), kind_(kind), size_(size < 0 ? 0 : size) {}

// Every buffer built for GetData and SetData depends on this size. Strings include room for a
// terminator and ftVarBytes for its two-byte length; types without a native form give 0.
int TField::DataSize() const {
  switch (dataType_) {
    case ftString:
    case ftFixedChar:
      return size_ + 1;
    case ftWideString:
      return (size_ + 1) * 2;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDateTime:
      return 8;
    case ftBytes:
      return size_;
    case ftVarBytes:
      return size_ + 2;
    default:
      return 0;
  }
}

// A null buffer only asks whether there is a value, which is how IsNull uses it. Otherwise the
// buffer must have room for DataSize bytes, and false means the field is null.
bool TField::GetData(void* buffer) const {
  if (!dataSet_) DatabaseError("Field '" + fieldName_ + "' has no dataset");
  return dataSet_->GetFieldData(const_cast<TField&>(*this), buffer);
}

// A null buffer clears the field. The state is read once, before the write, and governs both the
// read-only test and the notification.
void TField::SetData(const void* buffer) {
  if (!dataSet_) DatabaseError("Field '" + fieldName_ + "' has no dataset");
  const TDataSetState st = dataSet_->State();
  // Read-only fields still accept values while keys, filters or calculated fields are being filled
  // in.
  if (readOnly_ && st != dsSetKey && st != dsFilter && st != dsCalcFields && st != dsInternalCalc)
    DatabaseError("Field '" + DisplayName() + "' cannot be modified");
  dataSet_->SetFieldData(*this, buffer);
  // Notifies after the write, so that the new value is already in place. Calculation, filter and
  // new-value states stay silent, but key entry does notify.
  if (st != dsCalcFields && st != dsInternalCalc && st != dsFilter && st != dsNewValue)
    dataSet_->NotifyFieldChange(*this);
}

bool TField::IsNull() const {
  return !GetData(nullptr);
}

std::string TField::ReadBlob() const {
  if (!dataSet_) DatabaseError("Field '" + fieldName_ + "' has no dataset");
  auto stream = dataSet_->CreateBlobStream(const_cast<TField&>(*this), TBlobStreamMode::bmRead);
  // A dataset that gives no stream reads as an empty value.
  return stream ? stream->ReadAll() : std::string();
}

void TField::WriteBlob(std::string_view bytes) {
  if (!dataSet_) DatabaseError("Field '" + fieldName_ + "' has no dataset");
  // Blob writes bypass SetData, so the read-only test is repeated here, and without its exceptions
  // for dataset states.
  if (readOnly_) DatabaseError("Field '" + DisplayName() + "' cannot be modified");
  auto stream = dataSet_->CreateBlobStream(*this, TBlobStreamMode::bmWrite);
  if (stream) stream->Write(bytes.data(), bytes.size());
}

AnsiString TField::AsString() const {
  if (IsBlob()) return ReadBlob();
  // The extra byte keeps the vector non-empty when DataSize is 0; a null pointer would turn the
  // read into a mere null test.
  std::vector<std::uint8_t> b(std::size_t(DataSize()) + 1, 0);
  if (!GetData(b.data())) return {};
  const std::uint8_t* p = b.data();
  switch (dataType_) {
    case ftString:
    case ftFixedChar:
      return LoadZString(p, std::size_t(DataSize()));
    case ftWideString: {
      std::u16string w;
      // Stops at the terminator, or after Size()+1 units if there is none.
      for (int i = 0; i < size_ + 1; ++i) {
        const char16_t u = LoadU16(p + 2 * i);
        if (u == 0) break;
        w += u;
      }
      return Utf16ToCp1252(w);
    }
    case ftSmallint:
      return IntToStr(LoadI16(p));
    case ftWord:
      return IntToStr(LoadU16(p));
    case ftInteger:
    case ftAutoInc:
      return IntToStr(LoadI32(p));
    case ftLargeint:
      return IntToStr(LoadI64(p));
    case ftBoolean:
      return LoadI16(p) != 0 ? "True" : "False";
    case ftFloat:
    case ftCurrency:
      return FloatToStr(LoadF64(p));
    case ftBCD:
      // The stored integer is the value times 10000, so 12345 reads as 1.2345.
      return FloatToStr(double(LoadI64(p)) / 10000.0);
    case ftDate:
      return DateToStr(NativeToDateTime(ftDate, LoadI32(p)));
    case ftTime:
      return TimeToStr(NativeToDateTime(ftTime, LoadI32(p)));
    case ftDateTime:
      return DateTimeToStr(NativeToDateTime(ftDateTime, LoadF64(p)));
    case ftBytes:
      return AnsiString(reinterpret_cast<const char*>(p), std::size_t(size_));
    case ftVarBytes: {
      std::size_t n = LoadU16(p);
      // The stored length is capped at the field size, so a larger one cannot lead past the
      // buffer.
      if (n > std::size_t(size_)) n = std::size_t(size_);
      return AnsiString(reinterpret_cast<const char*>(p + 2), n);
    }
    default:
      return {};
  }
}

// Integer and Boolean types are decoded here or in AsBoolean, the other numeric and date types go
// through AsFloat, and text is parsed. AsFloat sends back only integer and Boolean types, so the
// two never call each other in a circle.
std::int64_t TField::AsInteger() const {
  if (IsNull()) return 0;
  switch (dataType_) {
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint: {
      // Eight bytes fit the widest integer; the load must then match the stored width, or signs
      // and high bytes come out wrong.
      std::uint8_t b[8] = {};
      GetData(b);
      if (dataType_ == ftSmallint) return LoadI16(b);
      if (dataType_ == ftWord) return LoadU16(b);
      if (dataType_ == ftLargeint) return LoadI64(b);
      return LoadI32(b);
    }
    case ftBoolean:
      return AsBoolean() ? 1 : 0;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
      return Variant(AsFloat()).AsInteger();
    default:
      return StrToInt(AsString());
  }
}

double TField::AsFloat() const {
  if (IsNull()) return 0;
  switch (dataType_) {
    case ftFloat:
    case ftCurrency: {
      std::uint8_t b[8];
      GetData(b);
      return LoadF64(b);
    }
    case ftBCD: {
      std::uint8_t b[8];
      GetData(b);
      return double(LoadI64(b)) / 10000.0;
    }
    case ftDate:
    case ftTime:
    case ftDateTime:
      // A date reads as its day number, with the time of day as the fraction.
      return AsDateTime();
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
    case ftBoolean:
      return double(AsInteger());
    default:
      return StrToFloat(AsString());
  }
}

TDateTime TField::AsDateTime() const {
  if (IsNull()) return 0;
  if (IsDateTimeType(dataType_)) {
    std::uint8_t b[8];
    GetData(b);
    // Only ftDateTime fills all eight bytes; the other two types fill four, and the rest of the
    // buffer is unset.
    return NativeToDateTime(dataType_, dataType_ == ftDateTime ? LoadF64(b) : double(LoadI32(b)));
  }
  if (IsStringType(dataType_) || IsBlob()) return StrToDateTime(AsString());
  // A number is taken directly as a day count.
  return AsFloat();
}

bool TField::AsBoolean() const {
  if (IsNull()) return false;
  if (dataType_ == ftBoolean) {
    std::uint8_t b[2];
    GetData(b);
    return LoadI16(b) != 0;
  }
  if (IsIntegerType(dataType_)) return AsInteger() != 0;
  if (IsFloatType(dataType_)) return AsFloat() != 0;
  return Variant(AsString()).AsBoolean();
}

Variant TField::AsVariant() const {
  // Null has to be caught first, since the typed getters would turn it into 0, false or an empty
  // text.
  if (IsNull()) return Variant::Null();
  switch (dataType_) {
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
      return Variant(AsInteger());
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return Variant(AsFloat());
    case ftBoolean:
      return Variant(AsBoolean());
    case ftDate:
    case ftTime:
    case ftDateTime:
      return Variant::FromDateTime(AsDateTime());
    default:
      return Variant(AsString());
  }
}

Variant TField::OldValue() const {
  if (!dataSet_) DatabaseError("Field '" + fieldName_ + "' has no dataset");
  return dataSet_->ReadOldValue(const_cast<TField&>(*this));
}

// Only SetNumeric calls this, so dates, text and Booleans are not checked. Setting one bound puts
// the other in force at 0: with a maximum of 100 alone, -1 is refused.
void TField::CheckRange(double v) const {
  if ((minValue_ != 0 || maxValue_ != 0) && (v < minValue_ || v > maxValue_))
    RangeError(v, minValue_, maxValue_, DisplayName());
}

// String and byte types store the text directly, and an empty text stays an empty value there. For
// the remaining types an empty text clears the field, and other text is parsed and passed to the
// matching setter.
void TField::SetAsString(std::string_view v) {
  if (IsBlob()) return WriteBlob(v);
  switch (dataType_) {
    case ftString:
    case ftFixedChar: {
      std::vector<std::uint8_t> b(std::size_t(DataSize()), 0);
      // Longer text is cut to the field size without an error. The zero-filled buffer is one byte
      // larger, so a terminator always remains.
      std::memcpy(b.data(), v.data(), std::min(v.size(), std::size_t(size_)));
      return SetData(b.data());
    }
    case ftWideString: {
      std::u16string w = Cp1252ToUtf16(v);
      if (w.size() > std::size_t(size_)) w.resize(std::size_t(size_));
      std::vector<std::uint8_t> b(std::size_t(DataSize()), 0);
      for (std::size_t i = 0; i < w.size(); ++i) StoreU16(b.data() + 2 * i, w[i]);
      return SetData(b.data());
    }
    case ftBytes:
    case ftVarBytes: {
      std::vector<std::uint8_t> b(std::size_t(DataSize()), 0);
      const std::size_t n = std::min(v.size(), std::size_t(size_));
      const std::size_t at = dataType_ == ftVarBytes ? 2 : 0;
      // Stores the length after cutting, so it agrees with the bytes that follow.
      if (at) StoreU16(b.data(), std::uint16_t(n));
      std::memcpy(b.data() + at, v.data(), n);
      return SetData(b.data());
    }
    default:
      break;
  }
  // Must come before the Boolean test below, where an empty text would count as a leading part of
  // "True".
  if (v.empty()) return Clear();
  if (IsIntegerType(dataType_)) return SetAsInteger(StrToInt(v));
  if (IsFloatType(dataType_)) return SetAsFloat(StrToFloat(v));
  if (IsDateTimeType(dataType_)) return SetAsDateTime(StrToDateTime(v));
  if (dataType_ == ftBoolean) {
    // Any leading part of "True" or "False", as the platform's Boolean fields accept it.
    if (v.size() <= 4 && SameTextAscii(v, std::string_view("True").substr(0, v.size())))
      return SetAsBoolean(true);
    if (v.size() <= 5 && SameTextAscii(v, std::string_view("False").substr(0, v.size())))
      return SetAsBoolean(false);
    // Anything else raises, including "1" and "yes".
    throw EConvertError("'" + std::string(v) + "' is not a valid boolean value for field '" + DisplayName() +
                        "'");
  }
  DatabaseError("Field '" + DisplayName() + "' cannot be assigned a text value");
}

// Checks v and stores from iv when integral is set. A double cannot hold every int64, for example
// 9007199254740993 becomes 9007199254740992, so large integers need the separate exact value.
void TField::SetNumeric(double v, bool integral, std::int64_t iv) {
  std::uint8_t b[8] = {};
  auto bounded = [&](double lo, double hi) {
    if (v < lo || v > hi) RangeError(v, lo, hi, DisplayName());
  };
  // The field's own bounds are tested before the limits of the storage type.
  CheckRange(v);
  switch (dataType_) {
    case ftSmallint:
      bounded(-32768, 32767);
      StoreI16(b, std::int16_t(iv));
      break;
    case ftWord:
      bounded(0, 65535);
      StoreU16(b, std::uint16_t(iv));
      break;
    case ftInteger:
    case ftAutoInc:
      bounded(-2147483648.0, 2147483647.0);
      StoreI32(b, std::int32_t(iv));
      break;
    case ftLargeint:
      StoreI64(b, iv);
      break;
    case ftFloat:
    case ftCurrency:
      StoreF64(b, integral ? double(iv) : v);
      break;
    case ftBCD: {
      const double scaled = std::nearbyint((integral ? double(iv) : v) * 10000.0);
      // The limit lies just below 2^63, so the cast that follows is defined. Written as a negated
      // comparison, it also refuses NaN. The message shows the limit divided by 10000.
      if (!(std::fabs(scaled) < 9.2e18)) RangeError(v, -9.2e14, 9.2e14, DisplayName());
      StoreI64(b, std::int64_t(scaled));
      break;
    }
    default:
      return;
  }
  SetData(b);
}

void TField::SetAsInteger(std::int64_t v) {
  if (IsIntegerType(dataType_)) return SetNumeric(double(v), true, v);
  if (IsFloatType(dataType_)) return SetNumeric(double(v), true, v);
  if (dataType_ == ftBoolean) return SetAsBoolean(v != 0);
  if (IsDateTimeType(dataType_)) return SetAsDateTime(double(v));
  SetAsString(IntToStr(v));
}

void TField::SetAsFloat(double v) {
  if (IsFloatType(dataType_)) return SetNumeric(v, false, 0);
  if (IsIntegerType(dataType_)) {
    // With the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
    const double r = std::nearbyint(v);
    // Refuses NaN and values too large for int64 before the cast.
    if (!(std::fabs(r) < 9.2e18)) RangeError(v, -9.2e18, 9.2e18, DisplayName());
    return SetNumeric(r, true, std::int64_t(r));
  }
  if (dataType_ == ftBoolean) return SetAsBoolean(v != 0);
  if (IsDateTimeType(dataType_)) return SetAsDateTime(v);
  SetAsString(FloatToStr(v));
}

void TField::SetAsDateTime(TDateTime v) {
  if (IsDateTimeType(dataType_)) {
    std::uint8_t b[8] = {};
    // Date fields drop the time of day and time fields drop the day.
    const double native = DateTimeToNative(dataType_, v);
    if (dataType_ == ftDateTime)
      StoreF64(b, native);
    else
      StoreI32(b, std::int32_t(native));
    return SetData(b);
  }
  if (IsStringType(dataType_) || IsBlob()) return SetAsString(DateTimeToStr(v));
  // Other types receive the day number, so a float field stores 1.25 for 31 December 1899 06:00.
  SetAsFloat(v);
}

void TField::SetAsBoolean(bool v) {
  if (dataType_ == ftBoolean) {
    std::uint8_t b[2];
    StoreI16(b, v ? -1 : 0);  // the platform's WordBool true: all bits set
    return SetData(b);
  }
  // Numeric fields get 1 for true, not the -1 of the Boolean native form.
  if (IsIntegerType(dataType_) || IsFloatType(dataType_)) return SetAsInteger(v ? 1 : 0);
  SetAsString(v ? "True" : "False");
}

// Picks the setter by the variant's own type; that setter then adapts the value to the field.
// Empty and null both clear, and an array raises.
void TField::SetAsVariant(const Variant& v) {
  switch (v.Type()) {
    case VarType::Empty:
    case VarType::Null:
      return Clear();
    case VarType::String:
      return SetAsString(v.AsString());
    case VarType::Integer:
      return SetAsInteger(v.AsInteger());
    case VarType::Float:
      return SetAsFloat(v.AsFloat());
    case VarType::DateTime:
      return SetAsDateTime(v.AsDateTime());
    case VarType::Boolean:
      return SetAsBoolean(v.AsBoolean());
    case VarType::Array:
      break;
  }
  throw EConvertError("Could not convert variant of type (Array) into type (" +
                      std::string(FieldTypeName(dataType_)) + ")");
}

void TField::Clear() {
  // Blobs have no native buffer to null out, so clearing writes zero bytes through the stream.
  if (IsBlob()) return WriteBlob({});
  SetData(nullptr);
}

}  // namespace platform
