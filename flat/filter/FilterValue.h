// The typed values a filter expression works with: the constants of the text, the values of
// the fields it reads, and the boolean results of its comparisons.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Bytes.h"

namespace flat {

struct TFilterValue {
  enum class Kind { Null, Text, Integer, Float, Boolean, DateTime };

  Kind kind = Kind::Null;
  platform::AnsiString text;  // Text
  std::int64_t integer = 0;   // Integer
  double number = 0;          // Float, DateTime (days since 1899-12-30)
  bool boolean = false;       // Boolean

  static TFilterValue Null() { return {}; }
  static TFilterValue Text(platform::AnsiString s) {
    TFilterValue v;
    v.kind = Kind::Text;
    v.text = std::move(s);
    return v;
  }
  static TFilterValue Integer(std::int64_t i) {
    TFilterValue v;
    v.kind = Kind::Integer;
    v.integer = i;
    return v;
  }
  static TFilterValue Float(double d) {
    TFilterValue v;
    v.kind = Kind::Float;
    v.number = d;
    return v;
  }
  static TFilterValue DateTime(double d) {
    TFilterValue v;
    v.kind = Kind::DateTime;
    v.number = d;
    return v;
  }
  static TFilterValue Boolean(bool b) {
    TFilterValue v;
    v.kind = Kind::Boolean;
    v.boolean = b;
    return v;
  }

  bool IsNull() const { return kind == Kind::Null; }
  // The value as text, the way the dataset's AsString shows it ("" for null).
  platform::AnsiString AsText() const;
};

}  // namespace flat
