/*
 * Turns filter text into an expression tree in one pass with one token of lookahead. The lexer
 * cuts the next token from the text each time the parser advances, and the parser descends through
 * one method per precedence level: OR, then AND, NOT, comparison and single operands, with
 * parentheses leading back to the top. Each level leaves the first token it did not consume as the
 * current one, for its caller to examine. Syntax errors are thrown as EDatabaseError, and the
 * partly built tree is then freed by its unique_ptrs.
 */
#include "flat/filter/ExprParser.h"

#include <utility>

#include "platform/Exception.h"
#include "platform/Text.h"

namespace flat {

namespace {

// String constants keep at most this many characters.
constexpr std::size_t kMaxStringConstant = 256;

enum class Tok { End, String, Number, Name, LParen, RParen, Op };

struct Token {
  Tok type = Tok::End;
  std::string text;  // name, constant text or operator spelling
  TExprOperator op = TExprOperator::None;
  bool bracketed = false;  // [name]: never a keyword
};

bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsNameStart(unsigned char c) { return IsLetter(c) || c == '_' || (c >= 0x81 && c <= 0xFE); }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || IsDigit(c); }

class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  // Skips every byte below '!', control characters included, and at the end of the text returns
  // End however often it is called.
  Token Next() {
    while (pos_ < s_.size() && static_cast<unsigned char>(s_[pos_]) < '!') ++pos_;
    Token t;
    if (pos_ >= s_.size()) return t;
    auto c = static_cast<unsigned char>(s_[pos_]);
    if (c == '\'') return StringConstant();
    if (c == '(' || c == ')') {
      t.type = c == '(' ? Tok::LParen : Tok::RParen;
      t.text = std::string(1, static_cast<char>(c));
      ++pos_;
      return t;
    }
    if (c == '-' || IsDigit(c)) {
      t.type = Tok::Number;
      std::size_t start = pos_;
      // The run is gathered greedily and not checked as a number: 10-5 becomes one token, and so
      // does a lone minus sign.
      while (pos_ < s_.size()) {
        char d = s_[pos_];
        if (!(IsDigit(static_cast<unsigned char>(d)) || d == '.' || d == '+' || d == '-' || d == 'E' || d == 'e'))
          break;
        ++pos_;
      }
      t.text = std::string(s_.substr(start, pos_ - start));
      return t;
    }
    if (c == '=' || c == '<' || c == '>') return Operator();
    if (IsNameStart(c)) {
      t.type = Tok::Name;
      std::size_t start = pos_;
      while (pos_ < s_.size() && IsNameChar(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      t.text = std::string(s_.substr(start, pos_ - start));
      return t;
    }
    if (c == '[') {
      std::size_t close = s_.find(']', pos_ + 1);
      if (close == std::string_view::npos) throw EDatabaseError("Unterminated field name");
      t.type = Tok::Name;
      t.bracketed = true;
      t.text = std::string(s_.substr(pos_ + 1, close - pos_ - 1));
      pos_ = close + 1;
      return t;
    }
    throw EDatabaseError("Invalid filter expression character: '" + std::string(1, static_cast<char>(c)) + "'");
  }

 private:
  Token StringConstant() {
    Token t;
    t.type = Tok::String;
    ++pos_;
    for (;;) {
      if (pos_ >= s_.size()) throw EDatabaseError("Unterminated string constant");
      char c = s_[pos_++];
      if (c == '\'') {
        // A doubled quote stands for one quote: 'it''s' yields it's.
        if (pos_ < s_.size() && s_[pos_] == '\'') {
          ++pos_;
        } else {
          break;
        }
      }
      // Characters past the limit are dropped, but scanning goes on so that the closing quote is
      // still found.
      if (t.text.size() < kMaxStringConstant) t.text.push_back(c);
    }
    return t;
  }

  Token Operator() {
    Token t;
    t.type = Tok::Op;
    char c = s_[pos_++];
    char n = pos_ < s_.size() ? s_[pos_] : '\0';
    if (c == '=') {
      t.op = TExprOperator::Equal;
    } else if (c == '<') {
      if (n == '>') t.op = TExprOperator::NotEqual, ++pos_;
      else if (n == '=') t.op = TExprOperator::LessEqual, ++pos_;
      else t.op = TExprOperator::Less;
    } else {
      if (n == '=') t.op = TExprOperator::GreaterEqual, ++pos_;
      else t.op = TExprOperator::Greater;
    }
    // Indexed by the numeric value of TExprOperator, so the order must match the enum; the first
    // four slots are None, And, Or and Not, which this method doesn't produce.
    static const char* const kSpelling[] = {"", "", "", "", "<", "<=", "=", ">=", ">", "<>"};
    t.text = kSpelling[static_cast<int>(t.op)];
    return t;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// Trees are walked recursively (prepare, evaluate, destruction), so nesting and size are
// bounded rather than risking the stack on hostile texts.
constexpr int kMaxDepth = 200;
// Also bounds long chains such as a OR b OR c, which the loops build left-deep without raising the
// depth count.
constexpr int kMaxNodes = 2000;
constexpr const char* kTooComplex = "Filter expression too complex";

class Parser {
 public:
  explicit Parser(std::string_view text) : lex_(text) { Advance(); }

  // A leftover token means the text is not a single expression: in a = b = c the comparison takes
  // one operator, and the second = is rejected here.
  std::unique_ptr<TExprNode> Run() {
    auto tree = Expression();
    if (tok_.type != Tok::End) throw EDatabaseError("Filter expression incorrectly terminated");
    return tree;
  }

 private:
  void Advance() { tok_ = lex_.Next(); }

  bool IsKeyword(const char* word) const {
    return tok_.type == Tok::Name && !tok_.bracketed && platform::SameTextAscii(tok_.text, word);
  }

  std::string Found() const { return tok_.type == Tok::End ? "nothing" : "'" + tok_.text + "'"; }

  std::unique_ptr<TExprNode> NewNode() {
    if (++nodes_ > kMaxNodes) throw EDatabaseError(kTooComplex);
    return std::make_unique<TExprNode>();
  }

  std::unique_ptr<TExprNode> Binary(TExprOperator op, std::unique_ptr<TExprNode> l, std::unique_ptr<TExprNode> r) {
    auto n = NewNode();
    n->kind = TExprNode::kOperator;
    n->op = op;
    n->left = std::move(l);
    n->right = std::move(r);
    return n;
  }

  // Depth rises by one per open parenthesis on top of the outermost call, so 199 nested pairs pass
  // and the 200th throws.
  std::unique_ptr<TExprNode> Expression() {
    if (++depth_ > kMaxDepth) throw EDatabaseError(kTooComplex);
    auto left = Term();
    while (IsKeyword("OR")) {
      Advance();
      // Folding into left makes the operator left-associative: a OR b OR c becomes (a OR b) OR c.
      left = Binary(TExprOperator::Or, std::move(left), Term());
    }
    --depth_;
    return left;
  }

  std::unique_ptr<TExprNode> Term() {
    auto left = Factor();
    while (IsKeyword("AND")) {
      Advance();
      left = Binary(TExprOperator::And, std::move(left), Factor());
    }
    return left;
  }

  std::unique_ptr<TExprNode> Factor() {
    if (IsKeyword("NOT")) {
      Advance();
      // The operand is a whole comparison, so NOT a = 1 AND b = 2 groups as (NOT (a = 1)) AND (b =
      // 2). A second NOT directly after the first is refused by Primary; NOT (NOT a) parses.
      return Binary(TExprOperator::Not, Comparison(), nullptr);
    }
    return Comparison();
  }

  std::unique_ptr<TExprNode> Comparison() {
    auto left = Primary();
    if (tok_.type == Tok::Op) {
      TExprOperator op = tok_.op;
      Advance();
      return Binary(op, std::move(left), Primary());
    }
    return left;
  }

  std::unique_ptr<TExprNode> Primary() {
    if (tok_.type == Tok::LParen) {
      Advance();
      auto inner = Expression();
      if (tok_.type != Tok::RParen) throw EDatabaseError("')' expected but " + Found() + " found");
      Advance();
      return inner;
    }
    // The operator words are reserved; a field of that name is written in brackets.
    if (IsKeyword("AND") || IsKeyword("OR") || IsKeyword("NOT"))
      throw EDatabaseError("Expression expected but " + Found() + " found");
    auto n = NewNode();
    switch (tok_.type) {
      case Tok::Name:
        if (IsKeyword("NULL")) {
          n->kind = TExprNode::kConstant;
        } else if (IsKeyword("TRUE") || IsKeyword("FALSE")) {
          n->kind = TExprNode::kConstant;
          n->value = TFilterValue::Boolean(IsKeyword("TRUE"));
        } else {
          n->kind = TExprNode::kField;
          n->value = TFilterValue::Text(tok_.text);
        }
        Advance();
        return n;
      case Tok::String:
      case Tok::Number:
        n->kind = TExprNode::kConstant;
        // 10 and '10' yield the same node; the distinction between number and string ends here.
        n->value = TFilterValue::Text(tok_.text);
        Advance();
        return n;
      default:
        throw EDatabaseError("Expression expected but " + Found() + " found");
    }
  }

  Lexer lex_;
  Token tok_;
  int depth_ = 0;
  int nodes_ = 0;
};

}  // namespace

// The lexer only views the text while tokens copy their parts, so the text must stay alive just
// for this call.
std::unique_ptr<TExprNode> TExprParser::Parse(std::string_view text) { return Parser(text).Run(); }

}  // namespace flat
