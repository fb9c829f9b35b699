/*
 * Checks a filter expression once and then evaluates it record by record. Prepare parses the text
 * and walks the tree with a stack that holds only entry kinds, rejecting malformed combinations
 * and storing converted constants in the comparison nodes. Evaluate walks the same tree with real
 * values, using those stored constants and the flags kept by Prepare. Both walks work in postfix
 * order and must end with exactly one result on the stack.
 */
#include "flat/filter/ExprFilter.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "flat/dataset/ValueText.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace flat {

namespace {

constexpr const char* kEvalError = "Error in filter expression evaluation";

bool IsBlank(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= '!') return false;
  return true;
}

bool IsOrdering(TExprOperator op) {
  return op == TExprOperator::Less || op == TExprOperator::LessEqual || op == TExprOperator::GreaterEqual ||
         op == TExprOperator::Greater;
}

// Boolean texts are read loosely: any "T" means true, else any "F" means false.
std::optional<bool> TextToBoolean(std::string_view s) {
  for (char c : s)
    if (c == 'T' || c == 't') return true;
  for (char c : s)
    if (c == 'F' || c == 'f') return false;
  return std::nullopt;
}

// Brings a constant to the type of the field it is compared with, so the conversion and its errors
// happen once, during Prepare. The route goes through text: the text "1.5" against an integer
// field raises the error, against a float field it becomes 1.5. Null, and constants for string and
// other fields, stay as they are.
TFilterValue ConvertConstant(const TFilterValue& constant, TFilterFieldType type) {
  if (constant.IsNull()) return constant;
  std::string text = constant.AsText();
  auto invalid = [&] { return EDatabaseError(text + " is not a valid data value"); };
  switch (type) {
    case TFilterFieldType::Integer:
      if (auto v = TextToInt(text)) return TFilterValue::Integer(*v);
      throw invalid();
    case TFilterFieldType::Boolean:
      if (constant.kind == TFilterValue::Kind::Boolean) return constant;
      if (auto b = TextToBoolean(text)) return TFilterValue::Boolean(*b);
      throw EDatabaseError(text + " is not a valid boolean data value.");
    case TFilterFieldType::Float:
      if (auto v = TextToFloat(text)) return TFilterValue::Float(*v);
      throw invalid();
    case TFilterFieldType::DateTime:
      if (auto v = TextToDateTime(text)) return TFilterValue::DateTime(*v);
      throw invalid();
    case TFilterFieldType::String:
    case TFilterFieldType::Other:
      break;
  }
  return constant;
}

// Byte-wise comparison over at most limit characters (limit < 0: whole strings), folding
// a-z onto A-Z when asked and nothing else.
int CompareText(std::string_view a, std::string_view b, bool foldCase, int limit) {
  std::size_t n = limit < 0 ? std::max(a.size(), b.size()) : static_cast<std::size_t>(limit);
  for (std::size_t i = 0; i < n; ++i) {
    // Past its end a string supplies 0, so the shorter one sorts first: "ab" against "abc"
    // compares 0 with 'c' and gives -1.
    int ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    int cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    if (foldCase) {
      ca = static_cast<unsigned char>(platform::AsciiUpper(static_cast<char>(ca)));
      cb = static_cast<unsigned char>(platform::AsciiUpper(static_cast<char>(cb)));
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    // Both sides are 0 here, so both have ended. A zero byte at the same place in both texts ends
    // the comparison too.
    if (ca == 0) return 0;
  }
  return 0;
}

bool IsNumeric(const TFilterValue& v) {
  return v.kind == TFilterValue::Kind::Integer || v.kind == TFilterValue::Kind::Float ||
         v.kind == TFilterValue::Kind::DateTime;
}

double AsNumber(const TFilterValue& v) {
  switch (v.kind) {
    case TFilterValue::Kind::Integer:
      return static_cast<double>(v.integer);
    case TFilterValue::Kind::Float:
    case TFilterValue::Kind::DateTime:
      return v.number;
    case TFilterValue::Kind::Boolean:
      return v.boolean ? 1 : 0;
    case TFilterValue::Kind::Text:
      if (auto d = TextToFloat(v.text)) return *d;
      throw EDatabaseError("'" + v.text + "' is not a valid floating point value");
    case TFilterValue::Kind::Null:
      break;
  }
  return 0;
}

int Sign(double d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// Comparison of two values as the variants of the dataset compare: null equals null and
// sorts below every value; texts compare byte-wise; a text against a number or a boolean is
// converted first.
int CompareValues(const TFilterValue& a, const TFilterValue& b) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull() ? 0 : a.IsNull() ? -1 : 1;
  using K = TFilterValue::Kind;
  if (a.kind == K::Text && b.kind == K::Text) return CompareText(a.text, b.text, false, -1);
  // One boolean side is enough to compare both as booleans, with false below true. A number counts
  // as true unless it is 0.
  if (a.kind == K::Boolean || b.kind == K::Boolean) {
    auto asBool = [](const TFilterValue& v) -> bool {
      if (v.kind == K::Boolean) return v.boolean;
      if (v.kind == K::Text) {
        if (auto b = TextToBoolean(v.text)) return *b;
        throw EDatabaseError(v.text + " is not a valid boolean data value.");
      }
      return AsNumber(v) != 0;
    };
    return int(asBool(a)) - int(asBool(b));
  }
  // Two integers are compared directly; other pairs go through double.
  if (IsNumeric(a) && IsNumeric(b) && a.kind == K::Integer && b.kind == K::Integer)
    return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
  double x = AsNumber(a), y = AsNumber(b);
  // Without this test a NaN difference would come out of Sign as 0, and the values would count as
  // equal.
  if (std::isnan(x) || std::isnan(y)) throw EDatabaseError(kEvalError);
  return Sign(x - y);
}

bool Apply(TExprOperator op, int cmp) {
  switch (op) {
    case TExprOperator::Less:
      return cmp < 0;
    case TExprOperator::LessEqual:
      return cmp <= 0;
    case TExprOperator::Equal:
      return cmp == 0;
    case TExprOperator::GreaterEqual:
      return cmp >= 0;
    case TExprOperator::Greater:
      return cmp > 0;
    case TExprOperator::NotEqual:
      return cmp != 0;
    // And, Or and Not are not comparisons and must not arrive here.
    default:
      throw EDatabaseError(kEvalError);
  }
}

}  // namespace

// The new tree stays local until all checks have passed. An exception from the parser or from
// PrepareNode therefore leaves the previous tree and flags in force.
void TExprFilter::Prepare(std::string_view text, TFilterOptions options, IFilterFieldSource& fields) {
  // Partial comparison is on unless switched off: default options give 2, adding caseInsensitive
  // gives 3, and noPartialCompare alone gives 0.
  int flags = (options.caseInsensitive ? kCaseInsensitive : 0) | (options.noPartialCompare ? 0 : kPartialCompare);
  if (IsBlank(text)) {
    tree_.reset();
    flags_ = flags;
    return;
  }
  auto tree = TExprParser::Parse(text);
  TStack stack;
  PrepareNode(*tree, stack, fields, flags);
  // A lone field or constant is no condition; it leaves an entry of another kind and is refused.
  if (stack.Count() != 1 || stack.Top().kind != TStackEntry::kResult) throw EDatabaseError(kEvalError);
  tree_ = std::move(tree);
  flags_ = flags;
}

// Mirrors EvaluateNode without record values: operands push their kind, operators pop them and
// push an empty result. The two must treat the stack alike, since a tree accepted here is later
// evaluated without checking its child pointers.
void TExprFilter::PrepareNode(TExprNode& node, TStack& stack, IFilterFieldSource& fields, int flags) {
  switch (node.kind) {
    case TExprNode::kField:
      // Unknown names fail here, while the filter is set, not record by record later.
      fields.FilterField(node.value.text);
      stack.Push(TStackEntry::kField, node.value);
      return;
    case TExprNode::kConstant:
      stack.Push(TStackEntry::kConstant, node.value);
      return;
    case TExprNode::kOperator:
      break;
  }
  if (!node.left) throw EDatabaseError(kEvalError);
  PrepareNode(*node.left, stack, fields, flags);
  if (node.op == TExprOperator::Not) {
    if (stack.Pop().kind != TStackEntry::kResult) throw EDatabaseError(kEvalError);
    stack.Push(TStackEntry::kResult, {});
    return;
  }
  if (!node.right) throw EDatabaseError(kEvalError);
  PrepareNode(*node.right, stack, fields, flags);
  // The right operand was pushed last, so it comes off first.
  TStackEntry right = stack.Pop();
  TStackEntry left = stack.Pop();
  if (node.op == TExprOperator::And || node.op == TExprOperator::Or) {
    if (left.kind != TStackEntry::kResult || right.kind != TStackEntry::kResult) throw EDatabaseError(kEvalError);
    stack.Push(TStackEntry::kResult, {});
    return;
  }
  // The outcome of one comparison cannot be an operand of another, as in (A = 1) = (B = 2).
  if (!node.IsComparison() || left.kind == TStackEntry::kResult || right.kind == TStackEntry::kResult)
    throw EDatabaseError(kEvalError);
  bool nullConstant = (left.kind == TStackEntry::kConstant && left.value.IsNull()) ||
                      (right.kind == TStackEntry::kConstant && right.value.IsNull());
  // Against a null constant only equal and not equal are accepted.
  if (nullConstant && IsOrdering(node.op))
    throw EDatabaseError("Filter expression error. <> operators not valid for null comparisons");
  node.prepared = false;
  // Values of partialLength: -1 means the ordinary value comparison, -2 a text comparison over the
  // whole length, and 0 or more the length of the text before a trailing "*".
  node.partialLength = -1;
  if (left.kind == TStackEntry::kField) {
    TFilterField field = fields.FilterField(left.value.text);
    if (!field.isData) throw EDatabaseError(left.value.text + " is not a valid filter type");
    // Only a field on the left with a constant on the right is prepared. Other pairings keep
    // prepared false and are compared with the values found on the stack.
    if (right.kind == TStackEntry::kConstant) {
      TFilterValue constant = right.value;
      // With no flags set, a trailing "*" is an ordinary character of the constant.
      if (field.type == TFilterFieldType::String && flags != 0 && !constant.IsNull()) {
        std::string s = constant.AsText();
        if (!s.empty() && s.back() == '*') {
          s.pop_back();
          // 'Sm*' is stored as "Sm" with length 2, so under partial comparison "Smith" equals it.
          // A lone '*' gives length 0 and equals every text that is not null.
          node.partialLength = static_cast<int>(s.size());
          constant = TFilterValue::Text(s);
        } else if (flags & kCaseInsensitive) {
          node.partialLength = -2;
        }
      }
      node.value = ConvertConstant(constant, field.type);
      node.prepared = true;
    }
  }
  stack.Push(TStackEntry::kResult, {});
}

bool TExprFilter::Evaluate(IFilterFieldSource& fields) {
  if (!tree_) return true;
  TStack stack;
  EvaluateNode(*tree_, stack, fields);
  if (stack.Count() != 1 || stack.Top().kind != TStackEntry::kResult) throw EDatabaseError(kEvalError);
  return stack.Top().value.boolean;
}

// Leaves the tree unchanged, so one prepared tree serves all records. Both sides of And and Or are
// evaluated before they are combined, so an error on the right is raised even when the left
// already decides the outcome.
void TExprFilter::EvaluateNode(const TExprNode& node, TStack& stack, IFilterFieldSource& fields) {
  switch (node.kind) {
    case TExprNode::kField:
      stack.Push(TStackEntry::kField, fields.FilterFieldValue(node.value.text));
      return;
    case TExprNode::kConstant:
      stack.Push(TStackEntry::kConstant, node.value);
      return;
    case TExprNode::kOperator:
      break;
  }
  EvaluateNode(*node.left, stack, fields);
  if (node.op == TExprOperator::Not) {
    TStackEntry e = stack.Pop();
    if (e.kind != TStackEntry::kResult) throw EDatabaseError(kEvalError);
    stack.Push(TStackEntry::kResult, TFilterValue::Boolean(!e.value.boolean));
    return;
  }
  EvaluateNode(*node.right, stack, fields);
  TStackEntry right = stack.Pop();
  TStackEntry left = stack.Pop();
  if (node.op == TExprOperator::And || node.op == TExprOperator::Or) {
    if (left.kind != TStackEntry::kResult || right.kind != TStackEntry::kResult) throw EDatabaseError(kEvalError);
    bool r = node.op == TExprOperator::And ? left.value.boolean && right.value.boolean
                                           : left.value.boolean || right.value.boolean;
    stack.Push(TStackEntry::kResult, TFilterValue::Boolean(r));
    return;
  }
  const TFilterValue& a = left.value;
  // The converted constant replaces the raw one, which was pushed only to keep the stack in step.
  const TFilterValue& b = node.prepared ? node.value : right.value;
  int cmp;
  // A null on either side goes to CompareValues, which ranks null below every value; as text it
  // could not be told apart that way.
  if (node.partialLength != -1 && !a.IsNull() && !b.IsNull()) {
    bool fold = (flags_ & kCaseInsensitive) != 0;
    // The limit applies only with partial comparison on and a stored length; otherwise -1 compares
    // whole strings.
    int limit = (flags_ & kPartialCompare) && node.partialLength >= 0 ? node.partialLength : -1;
    cmp = CompareText(a.AsText(), b.AsText(), fold, limit);
  } else {
    cmp = CompareValues(a, b);
  }
  stack.Push(TStackEntry::kResult, TFilterValue::Boolean(Apply(node.op, cmp)));
}

}  // namespace flat
