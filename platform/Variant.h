// A value of no fixed type, as the dataset layer hands it around: nothing (unassigned), null,
// a Windows-1252 string, an integer, a float, a Boolean, a date-time number, or an array of
// these. Locate takes one value or an array with one element per key field; fields read and
// write themselves as variants.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Bytes.h"
#include "platform/DateTime.h"

namespace platform {

// The type codes are the platform's own numbers; engines quote them in messages
// ("Unsupported variant type " + code).
enum class VarType : std::uint16_t {
  Empty = 0x0000,
  Null = 0x0001,
  Float = 0x0005,
  DateTime = 0x0007,
  Boolean = 0x000B,
  Integer = 0x0014,  // 64-bit
  String = 0x0100,
  Array = 0x200C,  // array of variants
};

class Variant {
 public:
  struct NullTag {};
  Variant() = default;  // Empty
  Variant(NullTag) : type_(VarType::Null) {}
  Variant(const char* s) : type_(VarType::String), value_(AnsiString(s)) {}
  Variant(std::string_view s) : type_(VarType::String), value_(AnsiString(s)) {}
  Variant(AnsiString s) : type_(VarType::String), value_(std::move(s)) {}
  Variant(int v) : type_(VarType::Integer), value_(std::int64_t(v)) {}
  Variant(std::int64_t v) : type_(VarType::Integer), value_(v) {}
  Variant(double v) : type_(VarType::Float), value_(v) {}
  Variant(bool v) : type_(VarType::Boolean), value_(v) {}
  Variant(std::vector<Variant> items) : type_(VarType::Array), value_(std::move(items)) {}
  Variant(std::initializer_list<Variant> items) : Variant(std::vector<Variant>(items)) {}

  static Variant Null() { return Variant(NullTag{}); }
  static Variant FromDateTime(TDateTime t) {
    Variant v(t);
    v.type_ = VarType::DateTime;
    return v;
  }

  VarType Type() const { return type_; }
  std::uint16_t TypeCode() const { return static_cast<std::uint16_t>(type_); }
  bool IsEmpty() const { return type_ == VarType::Empty; }
  // Empty counts as null, as the platform's own test does.
  bool IsNull() const { return type_ == VarType::Null || type_ == VarType::Empty; }
  bool IsArray() const { return type_ == VarType::Array; }

  // Conversions raise EConvertError when the value has no such reading ("abc" as an integer,
  // an array as anything but an array). Null and empty read as "", 0, false.
  AnsiString AsString() const;
  std::int64_t AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  const std::vector<Variant>& AsArray() const;
  // Element i of an array; a non-array serves as its own single element.
  std::size_t ElementCount() const { return IsArray() ? AsArray().size() : 1; }
  const Variant& Element(std::size_t i) const;

  // Same type and equal value (arrays element by element).
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  VarType type_ = VarType::Empty;
  std::variant<std::monostate, AnsiString, std::int64_t, double, bool, std::vector<Variant>> value_;
};

}  // namespace platform
