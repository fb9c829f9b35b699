// The prepared filter expression of the flat-table dataset. It is parsed and checked once
// (constants converted to the types of the fields they are compared with) and then evaluated
// for every record the engine offers. Field values come through a small interface so the
// filter does not depend on how the dataset stores its records.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "flat/filter/ExprParser.h"
#include "flat/filter/FilterValue.h"
#include "flat/filter/Stack.h"

namespace flat {

enum class TFilterFieldType { String, Integer, Boolean, Float, DateTime, Other };

struct TFilterField {
  TFilterFieldType type = TFilterFieldType::Other;
  // Calculated and lookup fields are not data fields and cannot be filtered on.
  bool isData = true;
};

class IFilterFieldSource {
 public:
  virtual ~IFilterFieldSource() = default;
  // Raises the dataset's own error for a name it does not have.
  virtual TFilterField FilterField(const std::string& name) = 0;
  // The field's value in the record being filtered.
  virtual TFilterValue FilterFieldValue(const std::string& name) = 0;
};

struct TFilterOptions {
  bool caseInsensitive = false;   // foCaseInsensitive
  bool noPartialCompare = false;  // foNoPartialCompare
};

class TExprFilter {
 public:
  // Flag bits derived from the options.
  static constexpr int kCaseInsensitive = 1;
  static constexpr int kPartialCompare = 2;

  // Parses and checks text against the fields. On failure the filter keeps what it had and
  // the EDatabaseError passes on. An empty text (blanks only) leaves no expression.
  void Prepare(std::string_view text, TFilterOptions options, IFilterFieldSource& fields);
  void Clear() { tree_.reset(); }
  bool HasExpression() const { return tree_ != nullptr; }

  // Whether the current record passes; without an expression every record does. Raises
  // EDatabaseError when a value cannot be compared.
  bool Evaluate(IFilterFieldSource& fields);

 private:
  void PrepareNode(TExprNode& node, TStack& stack, IFilterFieldSource& fields, int flags);
  void EvaluateNode(const TExprNode& node, TStack& stack, IFilterFieldSource& fields);

  std::unique_ptr<TExprNode> tree_;
  int flags_ = 0;
};

}  // namespace flat
