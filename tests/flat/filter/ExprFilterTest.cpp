// The filter expression language: parsing, the messages of bad texts, preparing against the
// fields, and evaluating records under the three option combinations.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "flat/filter/ExprFilter.h"
#include "flat/filter/ExprParser.h"
#include "platform/Exception.h"

namespace flat {
namespace {

// A record of named fields, standing in for the dataset's filter buffer.
class FakeRecord : public IFilterFieldSource {
 public:
  // The keys are in the upper-case form that Upper produces, so a lookup ignores how the
  // expression spells the name. The flag decides whether a field may be filtered: CALC is a String
  // like TITEL, but its false flag makes Prepare refuse it.
  std::map<std::string, TFilterField> fields{
      {"TITEL", {TFilterFieldType::String, true}}, {"SEITE", {TFilterFieldType::Integer, true}},
      {"PREIS", {TFilterFieldType::Float, true}},  {"NEU", {TFilterFieldType::Boolean, true}},
      {"DATUM", {TFilterFieldType::DateTime, true}}, {"CALC", {TFilterFieldType::String, false}},
      {"A", {TFilterFieldType::Integer, true}},    {"B", {TFilterFieldType::Integer, true}},
      {"C", {TFilterFieldType::Integer, true}},
  };
  // A field without an entry reads as null, so a test sets just the fields its expression needs.
  // Keys must be written in upper case, otherwise FilterFieldValue does not find them and the
  // field stays null.
  std::map<std::string, TFilterValue> values;
  int reads = 0;

  // Keeps the name as the expression spelled it in the message, which PrepareErrors compares word
  // for word for NOSUCH.
  TFilterField FilterField(const std::string& name) override {
    auto it = fields.find(Upper(name));
    if (it == fields.end()) throw EDatabaseError("Field '" + name + "' not found");
    return it->second;
  }
  TFilterValue FilterFieldValue(const std::string& name) override {
    ++reads;
    auto it = values.find(Upper(name));
    return it == values.end() ? TFilterValue::Null() : it->second;
  }
  static std::string Upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes such as 0xC4 become where char is signed.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
};

// Turns the outcome of Prepare into text, so that one table can compare messages from the parser
// and from the field checks alike. Each call uses its own record and filter, so no expression
// carries over from one case to the next.
std::string PrepareError(const std::string& text, TFilterOptions options = {}) {
  FakeRecord rec;
  TExprFilter f;
  try {
    f.Prepare(text, options, rec);
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  // Differs from all the expected messages, so a text that is accepted by mistake shows up as a
  // mismatch.
  return "(prepared)";
}

// The named fields all exist in FakeRecord, so the errors come from the language and not from a
// field lookup. Comparisons do not chain: after A = 1 a second = is left over, and the text counts
// as incorrectly terminated. Inside parentheses the same leftover is reported as a missing ')'
// together with the token found instead.
TEST(ExprParser, BadTextsGiveTheLanguageMessages) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"TITEL = 'abc", "Unterminated string constant"},
      {"[TITEL = 'abc'", "Unterminated field name"},
      {"TITEL = \"abc\"", "Invalid filter expression character: '\"'"},
      {"TITEL # 1", "Invalid filter expression character: '#'"},
      {"(A = 1", "')' expected but nothing found"},
      {"(A = 1 B", "')' expected but 'B' found"},
      {"A = ", "Expression expected but nothing found"},
      {"A = )", "Expression expected but ')' found"},
      {"NOT NOT A = 1", "Expression expected but 'NOT' found"},
      {"A = 1 B = 2", "Filter expression incorrectly terminated"},
      {"A = 1 = 2", "Filter expression incorrectly terminated"},
      {"A = 1)", "Filter expression incorrectly terminated"},
  };
  for (const auto& c : cases) EXPECT_EQ(PrepareError(c.text), c.message) << c.text;
}

TEST(ExprParser, PrecedenceAndGrouping) {
  // NOT binds to one comparison, AND binds tighter than OR, both group to the left.
  auto t = TExprParser::Parse("NOT (A = 1 OR B = 2) AND C = 3");
  // AND is the root because NOT takes just the parenthesised OR. ASSERT stops the test here on a
  // wrong shape, before the lines below follow child pointers that might not exist.
  ASSERT_EQ(t->op, TExprOperator::And);
  EXPECT_EQ(t->left->op, TExprOperator::Not);
  EXPECT_EQ(t->left->left->op, TExprOperator::Or);
  EXPECT_EQ(t->right->op, TExprOperator::Equal);
  // A field node keeps its name in value.text, the same place where a constant keeps its text.
  EXPECT_EQ(t->right->left->value.text, "C");

  t = TExprParser::Parse("A = 1 OR B = 2 AND C = 3");
  ASSERT_EQ(t->op, TExprOperator::Or);
  // The tree reads A = 1 OR (B = 2 AND C = 3), so AND sits on the right although OR comes first in
  // the text.
  EXPECT_EQ(t->right->op, TExprOperator::And);

  t = TExprParser::Parse("A = 1 OR B = 2 OR C = 3");
  ASSERT_EQ(t->op, TExprOperator::Or);
  EXPECT_EQ(t->left->op, TExprOperator::Or);  // left-associative
  EXPECT_EQ(t->right->left->value.text, "C");
}

TEST(ExprParser, TokensAndKeywords) {
  // Quotes doubled inside a constant, keywords in any case, bracketed names never keywords,
  // control characters skipped, every operator spelling.
  auto t = TExprParser::Parse("\t[and] <>'it''s'\r\nand\nseite>=-1.5e+3");
  ASSERT_EQ(t->op, TExprOperator::And);
  EXPECT_EQ(t->left->op, TExprOperator::NotEqual);
  EXPECT_EQ(t->left->left->kind, TExprNode::kField);
  // The name keeps its lower case here; matching it to a field regardless of case is left to the
  // record's lookup.
  EXPECT_EQ(t->left->left->value.text, "and");
  EXPECT_EQ(t->left->right->value.text, "it's");
  EXPECT_EQ(t->right->op, TExprOperator::GreaterEqual);
  // The parser stores a number as its source text, sign and exponent included. Conversion waits
  // until Prepare knows the type of the field it is compared with.
  EXPECT_EQ(t->right->right->value.text, "-1.5e+3");

  struct {
    const char* text;
    TExprOperator op;
  } ops[] = {{"A<1", TExprOperator::Less},         {"A<=1", TExprOperator::LessEqual},
             {"A=1", TExprOperator::Equal},        {"A>=1", TExprOperator::GreaterEqual},
             {"A>1", TExprOperator::Greater},      {"A<>1", TExprOperator::NotEqual}};
  for (const auto& o : ops) EXPECT_EQ(TExprParser::Parse(o.text)->op, o.op) << o.text;

  // X is not a field of FakeRecord, which does not matter here because Parse works without a
  // record and looks no names up.
  t = TExprParser::Parse("NEU = tRuE OR X = null");
  EXPECT_EQ(t->left->right->value.kind, TFilterValue::Kind::Boolean);
  EXPECT_TRUE(t->left->right->value.boolean);
  EXPECT_TRUE(t->right->right->value.IsNull());

  // Names may carry Windows-1252 letters (0x81..0xFE), which start names too.
  t = TExprParser::Parse("\xC4nderung = 1");
  // The escape in the literal ends at the n, which is no hex digit, so the name begins with the
  // single byte 0xC4.
  EXPECT_EQ(t->left->value.text, "\xC4nderung");

  // Only the first 256 characters of a string constant count.
  t = TExprParser::Parse("TITEL = '" + std::string(300, 'x') + "'");
  EXPECT_EQ(t->right->value.text.size(), 256u);
}

// Two ways to build a deep tree. Parentheses nest directly, while the chain has none but groups to
// the left, so each AND puts the previous ones one level further down. Recursive code would
// descend once per level and could exhaust the stack, so both texts must end in an ordinary
// database error.
TEST(ExprParser, HostileNestingIsRefusedNotOverflowed) {
  EXPECT_THROW(TExprParser::Parse(std::string(100000, '(')), EDatabaseError);
  std::string chain = "A = 1";
  for (int i = 0; i < 5000; ++i) chain += " AND A = 1";
  EXPECT_THROW(TExprParser::Parse(chain), EDatabaseError);
}

// These texts parse, and the error arises when the tree is matched against the fields. A constant
// is converted to its field's type at this point, so 1.5 fails for the integer SEITE. An operand
// standing where a condition is needed, or a condition used as an operand, is also refused here,
// before a record is evaluated.
TEST(ExprFilter, PrepareErrors) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"TITEL < NULL", "Filter expression error. <> operators not valid for null comparisons"},
      {"NULL >= SEITE", "Filter expression error. <> operators not valid for null comparisons"},
      {"CALC = 'x'", "CALC is not a valid filter type"},
      {"SEITE = 'abc'", "abc is not a valid data value"},
      {"SEITE = 1.5", "1.5 is not a valid data value"},
      {"PREIS = 'x1'", "x1 is not a valid data value"},
      {"DATUM = '31.02.2008'", "31.02.2008 is not a valid data value"},
      {"NEU = 'ja'", "ja is not a valid boolean data value."},
      {"NOSUCH = 1", "Field 'NOSUCH' not found"},
      {"TITEL", "Error in filter expression evaluation"},
      {"'abc'", "Error in filter expression evaluation"},
      {"TITEL AND SEITE = 1", "Error in filter expression evaluation"},
      {"NOT TITEL", "Error in filter expression evaluation"},
      {"(A = 1) = (B = 2)", "Error in filter expression evaluation"},
  };
  for (const auto& c : cases) EXPECT_EQ(PrepareError(c.text), c.message) << c.text;
  // NULL may be tested with = and <> from either side, unlike the orderings refused above. A blank
  // text is no error either.
  for (const char* ok : {"TITEL = NULL", "TITEL <> NULL", "NULL = TITEL", "A = B", "  "})
    EXPECT_EQ(PrepareError(ok), "(prepared)") << ok;
}

TEST(ExprFilter, FailedPrepareKeepsThePreviousExpression) {
  FakeRecord rec;
  TExprFilter f;
  f.Prepare("SEITE = 5", {}, rec);
  // The text parses but fails the null check, so the filter has to build the new expression
  // completely before it replaces the old one. The next lines show SEITE = 5 still in force: 5 is
  // accepted and 6 is not.
  EXPECT_THROW(f.Prepare("SEITE < NULL", {}, rec), EDatabaseError);
  rec.values["SEITE"] = TFilterValue::Integer(5);
  EXPECT_TRUE(f.Evaluate(rec));
  rec.values["SEITE"] = TFilterValue::Integer(6);
  EXPECT_FALSE(f.Evaluate(rec));
  // A blank text clears the expression. The record still holds SEITE 6, which was rejected a
  // moment ago and now passes.
  f.Prepare(" ", {}, rec);
  EXPECT_FALSE(f.HasExpression());
  EXPECT_TRUE(f.Evaluate(rec));
}

// Which titles a string constant accepts under each option combination.
TEST(ExprFilter, StringMatchingUnderTheOptionCombinations) {
  // The flags are given in the order caseInsensitive, noPartialCompare. With prefix matching, just
  // as many title characters are compared as the constant has before its "*". So "Bzz" against
  // 'b*' is compared as "B" with "b", which is equal when case is ignored, and > gives false.
  const TFilterOptions none{}, ci{true, false}, nopartial{false, true}, both{true, true};
  struct Case {
    const char* expr;
    TFilterOptions options;
    const char* title;
    bool accepted;
  } cases[] = {
      // Case-insensitive with prefix matching: "ab*" is a prefix, any case of a-z.
      {"TITEL = 'ab*'", ci, "Abc", true},
      {"TITEL = 'ab*'", ci, "ab", true},
      {"TITEL = 'ab*'", ci, "a", false},
      {"TITEL = 'ab*'", ci, "xab", false},
      // Default options: prefix, but case counts.
      {"TITEL = 'ab*'", none, "abc", true},
      {"TITEL = 'ab*'", none, "Abc", false},
      // foNoPartialCompare alone: "*" is an ordinary character.
      {"TITEL = 'ab*'", nopartial, "abc", false},
      {"TITEL = 'ab*'", nopartial, "ab*", true},
      // Both: "*" removed, the rest must match the whole title, ignoring case.
      {"TITEL = 'ab*'", both, "AB", true},
      {"TITEL = 'ab*'", both, "Abc", false},
      // Without "*": exact, or whole-string case-insensitive.
      {"TITEL = 'abc'", none, "ABC", false},
      {"TITEL = 'abc'", ci, "ABC", true},
      {"TITEL = 'abc'", ci, "ABCD", false},
      // Only a-z fold: accented letters keep their case.
      {"TITEL = '\xE4x'", ci, "\xC4X", false},
      {"TITEL = '\xE4x'", ci, "\xE4X", true},
      // Orderings through the same rule.
      {"TITEL < 'b*'", ci, "Azz", true},
      {"TITEL > 'b*'", ci, "Bzz", false},
      {"TITEL >= 'B'", ci, "bzz", true},
      {"TITEL <> 'ab*'", ci, "ABX", false},
  };
  for (const auto& c : cases) {
    FakeRecord rec;
    TExprFilter f;
    // Preparing comes before the title is set, because it needs just the field types; the value is
    // read in Evaluate.
    f.Prepare(c.expr, c.options, rec);
    rec.values["TITEL"] = TFilterValue::Text(c.title);
    EXPECT_EQ(f.Evaluate(rec), c.accepted) << c.expr << " on " << c.title << " options ci="
                                           << c.options.caseInsensitive << " np=" << c.options.noPartialCompare;
  }
}

// 39692 is the day number of 2008-09-01, so it equals the constant for that date and lies one
// minute after 31.08.2008 23:59. As text "12" would sort before "9", so SEITE > 9 shows that the
// constant became a number. For PREIS, -1e2 is -100, and -99 is not below it.
TEST(ExprFilter, TypedComparisonsAndNulls) {
  struct Case {
    const char* expr;
    const char* field;
    TFilterValue value;
    bool accepted;
  } cases[] = {
      {"SEITE = 12", "SEITE", TFilterValue::Integer(12), true},
      {"SEITE > 9", "SEITE", TFilterValue::Integer(12), true},  // numerically, not as text
      {"SEITE < 100", "SEITE", TFilterValue::Integer(12), true},
      {"9 < SEITE", "SEITE", TFilterValue::Integer(12), true},  // constant on the left
      {"PREIS >= 2.5", "PREIS", TFilterValue::Float(2.5), true},
      {"PREIS < -1e2", "PREIS", TFilterValue::Float(-99), false},
      {"NEU = True", "NEU", TFilterValue::Boolean(true), true},
      {"NEU = 'f'", "NEU", TFilterValue::Boolean(false), true},
      {"NEU <> FALSE", "NEU", TFilterValue::Boolean(false), false},
      {"DATUM = '2008-09-01'", "DATUM", TFilterValue::DateTime(39692), true},
      {"DATUM > '31.08.2008 23:59'", "DATUM", TFilterValue::DateTime(39692), true},
      {"SEITE = NULL", "SEITE", TFilterValue::Null(), true},
      {"SEITE = NULL", "SEITE", TFilterValue::Integer(0), false},
      {"SEITE <> NULL", "SEITE", TFilterValue::Integer(0), true},
      {"SEITE > 5", "SEITE", TFilterValue::Null(), false},
      {"SEITE < 5", "SEITE", TFilterValue::Null(), true},  // null sorts below every value
      {"TITEL = 'ab*'", "TITEL", TFilterValue::Null(), false},
  };
  for (const auto& c : cases) {
    FakeRecord rec;
    TExprFilter f;
    f.Prepare(c.expr, {}, rec);
    rec.values[c.field] = c.value;
    EXPECT_EQ(f.Evaluate(rec), c.accepted) << c.expr;
  }
}

TEST(ExprFilter, BooleanOperatorsCombineResults) {
  FakeRecord rec;
  TExprFilter f;
  f.Prepare("NOT (A = 1 OR B = 2) AND C = 3", {}, rec);
  // The first row meets both sides of the AND. Each later row changes one value: A = 1 or B = 2
  // makes the OR true and so the NOT false, and C = 4 fails the right side.
  struct {
    int a, b, c;
    bool accepted;
  } rows[] = {{0, 0, 3, true}, {1, 0, 3, false}, {0, 2, 3, false}, {0, 0, 4, false}};
  for (const auto& r : rows) {
    rec.values["A"] = TFilterValue::Integer(r.a);
    rec.values["B"] = TFilterValue::Integer(r.b);
    rec.values["C"] = TFilterValue::Integer(r.c);
    EXPECT_EQ(f.Evaluate(rec), r.accepted) << r.a << r.b << r.c;
  }
  // Two fields compared with each other.
  f.Prepare("A = B", {}, rec);
  rec.values["A"] = TFilterValue::Integer(7);
  rec.values["B"] = TFilterValue::Integer(7);
  EXPECT_TRUE(f.Evaluate(rec));
}

TEST(ExprFilter, ValuesThatCannotBeComparedRaiseWhileEvaluating) {
  FakeRecord rec;
  TExprFilter f;
  f.Prepare("'abc' < SEITE", {}, rec);  // a text constant on the left is not converted
  rec.values["SEITE"] = TFilterValue::Integer(1);
  // SEITE = 'abc' is refused by Prepare, but with the constant on the left the mismatch of text
  // and integer shows only when a record is evaluated.
  EXPECT_THROW(f.Evaluate(rec), EDatabaseError);
}

}  // namespace
}  // namespace flat
