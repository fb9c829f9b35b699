/*
 * Reads a stored variant as the type the caller asks for, each conversion switching on the type
 * tag and taking the matching alternative of the value. The tag has to decide, because floats and
 * date-times both hold a double. Empty and null read as the target's zero value, strings are
 * parsed, and the scalar conversions refuse arrays. Element lets callers handle single values and
 * arrays alike.
 */
#include "platform/Variant.h"

#include <cmath>

#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace platform {
namespace {

// Being noreturn, it lets the conversions end in this call without a return value.
[[noreturn]] void CannotConvert(const char* to) {
  throw EConvertError(std::string("Could not convert variant to type (") + to + ")");
}

}  // namespace

AnsiString Variant::AsString() const {
  switch (type_) {
    case VarType::Empty:
    case VarType::Null:
      return {};
    case VarType::String:
      return std::get<AnsiString>(value_);
    case VarType::Integer:
      return IntToStr(std::get<std::int64_t>(value_));
    case VarType::Float:
      return FloatToStr(std::get<double>(value_));
    case VarType::DateTime:
      return DateTimeToStr(std::get<double>(value_));
    case VarType::Boolean:
      return std::get<bool>(value_) ? "True" : "False";
    case VarType::Array:
      break;
  }
  CannotConvert("String");
}

std::int64_t Variant::AsInteger() const {
  switch (type_) {
    case VarType::Empty:
    case VarType::Null:
      return 0;
    case VarType::String:
      return StrToInt(std::get<AnsiString>(value_));
    case VarType::Integer:
      return std::get<std::int64_t>(value_);
    case VarType::Float:
    case VarType::DateTime: {
      // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
      const double d = std::nearbyint(std::get<double>(value_));
      // The range test is negated so that NaN, which fails both comparisons, throws as well. The
      // bounds lie just inside the 64-bit limits of about 9.22e18, which keeps the cast defined.
      if (!(d >= -9.2e18 && d <= 9.2e18)) throw EOverflow("Floating point overflow");
      return std::int64_t(d);
    }
    case VarType::Boolean:
      // True reads as -1, not 1, and AsFloat does the same.
      return std::get<bool>(value_) ? -1 : 0;
    case VarType::Array:
      break;
  }
  CannotConvert("Int64");
}

double Variant::AsFloat() const {
  switch (type_) {
    case VarType::Empty:
    case VarType::Null:
      return 0;
    case VarType::String:
      return StrToFloat(std::get<AnsiString>(value_));
    case VarType::Integer:
      return double(std::get<std::int64_t>(value_));
    case VarType::Float:
    case VarType::DateTime:
      return std::get<double>(value_);
    case VarType::Boolean:
      return std::get<bool>(value_) ? -1 : 0;
    case VarType::Array:
      break;
  }
  CannotConvert("Double");
}

bool Variant::AsBoolean() const {
  switch (type_) {
    case VarType::Empty:
    case VarType::Null:
      return false;
    case VarType::String: {
      const AnsiString& s = std::get<AnsiString>(value_);
      if (SameTextAscii(s, "True")) return true;
      if (SameTextAscii(s, "False")) return false;
      double d;
      // Text that is neither word must parse as a number, and any nonzero number means true.
      if (TryStrToFloat(s, d)) return d != 0;
      CannotConvert("Boolean");
    }
    case VarType::Integer:
      return std::get<std::int64_t>(value_) != 0;
    case VarType::Float:
    case VarType::DateTime:
      return std::get<double>(value_) != 0;
    case VarType::Boolean:
      return std::get<bool>(value_);
    case VarType::Array:
      break;
  }
  CannotConvert("Boolean");
}

TDateTime Variant::AsDateTime() const {
  switch (type_) {
    case VarType::String:
      return StrToDateTime(std::get<AnsiString>(value_));
    case VarType::Array:
      CannotConvert("Date");
    default:
      // Null and empty become date-time 0 here, and integers and floats are taken as the date-time
      // number itself.
      return AsFloat();
  }
}

const std::vector<Variant>& Variant::AsArray() const {
  if (type_ != VarType::Array) CannotConvert("Array");
  return std::get<std::vector<Variant>>(value_);
}

const Variant& Variant::Element(std::size_t i) const {
  if (!IsArray()) {
    // A single value answers for index 0 alone, in step with its ElementCount of 1.
    if (i != 0) throw EConvertError("Variant array index out of bounds");
    return *this;
  }
  const auto& items = AsArray();
  if (i >= items.size()) throw EConvertError("Variant array index out of bounds");
  return items[i];
}

bool operator==(const Variant& a, const Variant& b) {
  // The tag counts as well as the value: integer 1 differs from float 1.0, a date-time differs
  // from a float holding the same number, and null differs from empty.
  return a.type_ == b.type_ && a.value_ == b.value_;
}

}  // namespace platform
