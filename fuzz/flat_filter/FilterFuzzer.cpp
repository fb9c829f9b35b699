// Filter texts from outside: parsing, preparing and evaluating must end in a result or an
// EDatabaseError, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "flat/filter/ExprFilter.h"
#include "platform/Exception.h"

namespace {

class Fields : public flat::IFilterFieldSource {
 public:
  flat::TFilterField FilterField(const std::string& name) override {
    if (name.empty()) throw EDatabaseError("Field '' not found");
    using T = flat::TFilterFieldType;
    static const T kTypes[] = {T::String, T::Integer, T::Boolean, T::Float, T::DateTime, T::Other};
    auto c = static_cast<unsigned char>(name[0]);
    return {kTypes[c % 6], c % 7 != 0};
  }
  flat::TFilterValue FilterFieldValue(const std::string& name) override {
    auto c = name.empty() ? 0u : static_cast<unsigned char>(name[0]);
    switch (c % 6) {
      case 0: return flat::TFilterValue::Text(name);
      case 1: return flat::TFilterValue::Integer(c);
      case 2: return flat::TFilterValue::Boolean(c & 8);
      case 3: return flat::TFilterValue::Float(c / 3.0);
      case 4: return flat::TFilterValue::DateTime(39000 + c);
      default: return flat::TFilterValue::Null();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the options, the rest is the filter text.
  flat::TFilterOptions options{(data[0] & 1) != 0, (data[0] & 2) != 0};
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  Fields fields;
  flat::TExprFilter filter;
  try {
    filter.Prepare(text, options, fields);
    filter.Evaluate(fields);
  } catch (const EDatabaseError&) {
  }
  return 0;
}
