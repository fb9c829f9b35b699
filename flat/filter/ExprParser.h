// The filter expression language of the flat-table dataset: a text such as
//   Titel = 'ab*' AND NOT (Seite < 10 OR [Datum] = NULL)
// is turned into a tree of field references, constants and operators.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "flat/filter/FilterValue.h"

namespace flat {

// Operator codes as the tree stores them.
enum class TExprOperator : int {
  None = 0,
  And = 1,
  Or = 2,
  Not = 3,
  Less = 4,
  LessEqual = 5,
  Equal = 6,
  GreaterEqual = 7,
  Greater = 8,
  NotEqual = 9,
};

struct TExprNode {
  enum Kind : int { kField = 0, kConstant = 1, kOperator = 2 };

  Kind kind = kConstant;
  TExprOperator op = TExprOperator::None;
  // Field reference: the field name (Text). Constant: the constant; numbers stay texts until
  // they are prepared against a field. After preparing a comparison: the converted constant.
  TFilterValue value;
  // -1 no string rule; n >= 0 compare only the first n characters; -2 compare whole strings
  // ignoring case.
  int partialLength = -1;
  // Comparison whose right constant was converted into value while preparing.
  bool prepared = false;
  std::unique_ptr<TExprNode> left, right;

  bool IsComparison() const {
    return kind == kOperator && op >= TExprOperator::Less && op <= TExprOperator::NotEqual;
  }
};

class TExprParser {
 public:
  // Parses the whole text; raises EDatabaseError with the language's messages.
  static std::unique_ptr<TExprNode> Parse(std::string_view text);
};

}  // namespace flat
