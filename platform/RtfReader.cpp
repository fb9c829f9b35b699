/*
 * Turns RTF bytes into paragraphs of formatted runs in one forward pass, skipping damaged input
 * instead of reporting it. A stack of group states follows the braces: opening a group copies the
 * top state, closing it brings the outer one back. Control words change the top state, fill the
 * font and colour tables, or emit characters. Visible characters all go through CodePoint, which
 * resolves font and colour at that moment, so the tables must come before the text that uses them.
 * A paragraph is collected in current_ and moved to the document when it ends.
 */
#include "platform/RtfReader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <optional>

#include "platform/Text.h"

namespace platform {

namespace {

// Where the characters of a group go.
enum class Dest {
  Text,        // the document
  Skip,        // a group the view never shows, with everything nested in it
  FontTable,   // "{\fonttbl{\f0 Name;}...}"
  ColorTable,  // "{\colortbl ;\red255\green0\blue0;}"
};

// Copied at '{' and dropped at '}', so a change made inside a group ends with it.
struct GroupState {
  Dest dest = Dest::Text;
  RtfCharFormat fmt;  // fontName is filled in when text is emitted
  int fontNo = -1;    // -1: the document's default font
  // Index into the colour table; 0 leaves the text without a colour of its own.
  int colorNo = 0;
  RtfAlignment alignment = RtfAlignment::Left;
  int ucSkip = 1;  // fallback characters after each \uN
};

// Deeper nesting than this is read as if flat: the state stack stays small whatever the input.
constexpr std::size_t kMaxDepth = 1024;
// Letters beyond this are consumed but not stored. The names compared against are all shorter, so
// a cut word matches none of them.
constexpr std::size_t kMaxWordLength = 32;

// Groups that hold no document text; read without \* by older writers, so named here.
constexpr std::array<std::string_view, 37> kSkippedDestinations{
    "stylesheet", "info",        "pict",      "object",     "header",      "headerl",        "headerr",
    "headerf",    "footer",      "footerl",   "footerr",    "footerf",     "footnote",       "fldinst",
    "listtable",  "listoverridetable", "revtbl", "rsidtbl", "generator",   "xmlnstbl",       "themedata",
    "colorschememapping", "latentstyles", "datastore", "pgdsctbl", "filetbl", "nonshppict", "bkmkstart",
    "bkmkend",    "annotation",  "atnid",     "author",     "operator",    "title",          "subject",
    "keywords",   "doccomm"};

struct Symbol {
  std::string_view word;
  char32_t cp;
};
constexpr std::array<Symbol, 9> kSymbols{{{"emdash", 0x2014},
                                          {"endash", 0x2013},
                                          {"bullet", 0x2022},
                                          {"lquote", 0x2018},
                                          {"rquote", 0x2019},
                                          {"ldblquote", 0x201C},
                                          {"rdblquote", 0x201D},
                                          {"emspace", 0x2003},
                                          {"enspace", 0x2002}}};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Used once: Run moves the document out. The input is only viewed, so the bytes must outlive the
// reader.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  RtfDocument Run() {
    // The base state is never popped, which is why State() can use back() without a check.
    stack_.push_back(GroupState{});
    while (pos_ < in_.size()) {
      // pos_ is already behind c when a handler runs, so Escape finds the character after the
      // backslash at pos_.
      const char c = in_[pos_++];
      switch (c) {
        case '{':
          OpenGroup();
          break;
        case '}':
          CloseGroup();
          break;
        case '\\':
          Escape();
          break;
        case '\r':
        case '\n':
          break;  // line breaks of the file, not of the text
        default:
          Byte(static_cast<unsigned char>(c));
          break;
      }
    }
    // Saves the last font name when the input ends inside the font table without a ';'.
    FlushFontName();
    // Text after the last \par is a paragraph of its own; the empty one a writer leaves
    // behind its closing \par is not.
    if (!current_.runs.empty()) EndParagraph();
    return std::move(doc_);
  }

 private:
  GroupState& State() { return stack_.back(); }

  void OpenGroup() {
    if (stack_.size() >= kMaxDepth) {
      // Counts the groups opened past the limit so that their closing braces are matched. They are
      // the innermost ones and close first, so CloseGroup uses up this count before it pops the
      // stack.
      ++flattened_;
      return;
    }
    stack_.push_back(State());
  }

  void CloseGroup() {
    pendingSkip_ = 0;
    if (flattened_ > 0) {
      --flattened_;
      return;
    }
    if (stack_.size() <= 1) return;  // a stray brace
    // Must come before the pop, while the state still says font table; it saves a name that had no
    // ';'.
    if (State().dest == Dest::FontTable) FlushFontName();
    stack_.pop_back();
  }

  void Escape() {
    if (pos_ >= in_.size()) return;
    const char c = in_[pos_];
    if (IsLetter(c)) {
      ControlWord();
      return;
    }
    ++pos_;
    switch (c) {
      case '\'': {
        int value = 0, digits = 0;
        // Takes at most two digits: \'e9 is byte 0xE9, passed on like a raw one. With no digit at
        // all, nothing is emitted.
        while (digits < 2 && pos_ < in_.size() && HexValue(in_[pos_]) >= 0) {
          value = value * 16 + HexValue(in_[pos_++]);
          ++digits;
        }
        if (digits > 0) Byte(static_cast<unsigned char>(value));
        break;
      }
      case '\\':
      case '{':
      case '}':
        Byte(static_cast<unsigned char>(c));
        break;
      case '~':
        CodePoint(0x00A0);
        break;
      case '_':
        CodePoint(0x2011);
        break;
      case '*':
        // An optional destination: nothing this reader shows lives in one.
        State().dest = Dest::Skip;
        break;
      case '\r':
      case '\n':
        // A backslash before a line break acts like \par. With CR LF the CR ends the paragraph and
        // Run ignores the LF, so only one is made.
        Paragraph();
        break;
      default:
        // \- (optional hyphen), \| \: (index marks) and unknown symbols show nothing; the
        // fallback of a \uN is still used up by them.
        if (pendingSkip_ > 0) --pendingSkip_;
        break;
    }
  }

  void ControlWord() {
    std::string word;
    while (pos_ < in_.size() && IsLetter(in_[pos_])) {
      if (word.size() < kMaxWordLength) word += in_[pos_];
      ++pos_;
    }
    std::optional<int> param;
    bool negative = false;
    // A minus belongs to the word only when a digit follows. In "\b-x" it stays in the input and
    // is read as text.
    if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && IsDigit(in_[pos_ + 1])) {
      negative = true;
      ++pos_;
    }
    if (pos_ < in_.size() && IsDigit(in_[pos_])) {
      long long v = 0;
      while (pos_ < in_.size() && IsDigit(in_[pos_])) {
        // Capping at 2^31 keeps v from overflowing on long digit strings and still lets
        // -2147483648 through; the clamp below then fits the value into an int.
        v = std::min<long long>(v * 10 + (in_[pos_] - '0'), 1LL << 31);
        ++pos_;
      }
      if (negative) v = -v;
      param = int(std::clamp<long long>(v, -(1LL << 31), (1LL << 31) - 1));
    }
    // Only one space is taken, so a second one is text.
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;  // the delimiter belongs to the word

    // Handled before the destination is looked at, because braces inside binary data would upset
    // the group stack even in a skipped group. The length is limited to what is left, so pos_
    // cannot pass the end.
    if (word == "bin") {
      // Binary data of the given length follows; it is never text.
      const long long n = std::max(0, param.value_or(0));
      pos_ += std::size_t(std::min<long long>(n, (long long)(in_.size() - pos_)));
      return;
    }
    if (word == "u") {
      Unicode(param.value_or(0));
      return;
    }
    if (pendingSkip_ > 0) {  // a control word stands for one fallback character
      --pendingSkip_;
      return;
    }
    Word(word, param);
  }

  void Word(const std::string& w, std::optional<int> param) {
    GroupState& s = State();
    if (s.dest == Dest::Skip) return;
    // A missing parameter counts as 1. For switches, \b and \b1 turn the format on and \b0 turns
    // it off.
    const int p = param.value_or(1);
    const bool on = !param || *param != 0;

    if (s.dest == Dest::FontTable) {
      if (w == "f") {
        // Saves the previous entry under its own number before fontNo_ changes.
        FlushFontName();
        fontNo_ = p;
      } else if (w == "falt" || w == "panose" || w == "fname") {
        // Keeps the text of these groups from being added to the font name.
        s.dest = Dest::Skip;
      }
      return;
    }
    if (s.dest == Dest::ColorTable) {
      // Limited to one byte, since the three parts are later packed into one number.
      const std::uint32_t v = std::uint32_t(std::clamp(p, 0, 255));
      if (w == "red") red_ = v;
      else if (w == "green") green_ = v;
      else if (w == "blue") blue_ = v;
      else return;
      // Tells an explicit black, \red0\green0\blue0, from an empty entry; both leave the parts at
      // zero.
      colorSeen_ = true;
      return;
    }

    if (w == "fonttbl") {
      s.dest = Dest::FontTable;
      fontNo_ = -1;
      // Drops leftovers of an earlier table. Fonts already stored stay, unlike the colours below,
      // which start over.
      fontName_.clear();
    } else if (w == "colortbl") {
      s.dest = Dest::ColorTable;
      colors_.clear();
      red_ = green_ = blue_ = 0;
      colorSeen_ = false;
    } else if (std::find(kSkippedDestinations.begin(), kSkippedDestinations.end(), w) !=
               kSkippedDestinations.end()) {
      s.dest = Dest::Skip;
    } else if (w == "par" || w == "sect" || w == "page" || w == "row") {
      Paragraph();
    } else if (w == "line") {
      CodePoint('\n');
    } else if (w == "tab" || w == "cell") {
      CodePoint('\t');
    } else if (w == "b") {
      s.fmt.bold = on;
    } else if (w == "i") {
      s.fmt.italic = on;
    } else if (w == "ul" || w == "uld" || w == "uldb" || w == "ulw" || w == "ulth" || w == "ulwave") {
      s.fmt.underline = on;
    } else if (w == "ulnone") {
      s.fmt.underline = false;
    } else if (w == "fs") {
      // The size is in half points, so \fs24 is 12 pt. A missing, zero or negative size is stored
      // as 0.
      s.fmt.halfPoints = param && *param > 0 ? std::min(*param, 3276) : 0;
    } else if (w == "f") {
      s.fontNo = p;
    } else if (w == "deff") {
      defaultFont_ = p;
    } else if (w == "cf") {
      s.colorNo = std::max(0, p);
    } else if (w == "plain") {
      // Resets only character formatting; alignment is left to \pard and its relatives.
      s.fmt = RtfCharFormat{};
      s.fontNo = -1;
      s.colorNo = 0;
    } else if (w == "pard") {
      s.alignment = RtfAlignment::Left;
    } else if (w == "ql") {
      s.alignment = RtfAlignment::Left;
    } else if (w == "qc") {
      s.alignment = RtfAlignment::Center;
    } else if (w == "qr") {
      s.alignment = RtfAlignment::Right;
    } else if (w == "qj") {
      s.alignment = RtfAlignment::Justify;
    } else if (w == "uc") {
      s.ucSkip = std::clamp(p, 0, 16);
    } else {
      // Words not found here either have no effect.
      for (const Symbol& sym : kSymbols)
        if (w == sym.word) CodePoint(sym.cp);
    }
  }

  void Unicode(int n) {
    // \uN is a signed 16-bit unit; the characters after it are a fallback for readers that
    // do not know \u.
    char32_t unit = char32_t(n < 0 ? n + 65536 : n) & 0xFFFF;
    const int skip = State().ucSkip;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      highSurrogate_ = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (highSurrogate_) CodePoint(0x10000 + ((*highSurrogate_ - 0xD800) << 10) + (unit - 0xDC00));
      highSurrogate_.reset();
    } else {
      highSurrogate_.reset();
      CodePoint(unit);
    }
    // Set last, so it replaces whatever was left of an earlier fallback.
    pendingSkip_ = skip;
  }

  // One byte of text (raw or escaped), Windows-1252.
  void Byte(unsigned char b) {
    // Returns before highSurrogate_ is reset further down, so the fallback between two halves does
    // not break the pair.
    if (pendingSkip_ > 0) {
      --pendingSkip_;
      return;
    }
    GroupState& s = State();
    if (s.dest == Dest::FontTable) {
      if (b == ';') FlushFontName();
      else fontName_ += char(b);
      return;
    }
    if (s.dest == Dest::ColorTable) {
      // The ';' closes an entry. ";\red255\green0\blue0;" gives an empty entry 0 and 0xFF0000 as
      // entry 1, so \cf1 is red.
      if (b == ';') {
        // The first entry is usually empty: "auto", the view's own colour.
        colors_.push_back(colorSeen_ ? std::optional<std::uint32_t>((red_ << 16) | (green_ << 8) | blue_)
                                     : std::nullopt);
        red_ = green_ = blue_ = 0;
        colorSeen_ = false;
      }
      return;
    }
    if (b < 0x20 && b != '\t') return;
    highSurrogate_.reset();  // text between the halves of a pair breaks it
    CodePoint(Cp1252ToCodePoint(b));
  }

  // Drops the character outside document text, and also zero, lone surrogates and values beyond
  // Unicode. An unknown font number leaves the name unset, and an index outside the colour table
  // or at an empty entry gives no colour.
  void CodePoint(char32_t cp) {
    GroupState& s = State();
    if (s.dest != Dest::Text) return;
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return;
    RtfCharFormat f = s.fmt;
    const int fontNo = s.fontNo >= 0 ? s.fontNo : defaultFont_;
    if (auto it = fonts_.find(fontNo); it != fonts_.end()) f.fontName = it->second;
    if (s.colorNo > 0 && std::size_t(s.colorNo) < colors_.size() && colors_[std::size_t(s.colorNo)]) {
      f.hasColor = true;
      f.color = *colors_[std::size_t(s.colorNo)];
    }
    current_.alignment = s.alignment;
    // Neighbouring characters with equal formats share a run, so "a\b b" makes two runs and
    // toggling a format without text in between makes none.
    if (current_.runs.empty() || !(current_.runs.back().format == f)) current_.runs.push_back(RtfRun{{}, f});
    AppendUtf8(current_.runs.back().text, cp);
  }

  void Paragraph() {
    if (State().dest != Dest::Text) return;
    // Needed for an empty paragraph, where no character has set the alignment.
    current_.alignment = State().alignment;
    EndParagraph();
  }

  void EndParagraph() {
    doc_.paragraphs.push_back(std::move(current_));
    // A moved-from paragraph has no defined content, so a fresh one takes its place.
    current_ = RtfParagraph{};
  }

  // Clears fontName_, so calling it again is harmless. Names read before any \f number are
  // dropped, and a repeated number replaces the earlier name.
  void FlushFontName() {
    std::string name = fontName_;
    fontName_.clear();
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (fontNo_ >= 0 && !name.empty()) fonts_[fontNo_] = Cp1252ToUtf8(name);
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::vector<GroupState> stack_;
  std::size_t flattened_ = 0;
  int pendingSkip_ = 0;
  std::optional<char32_t> highSurrogate_;

  std::map<int, std::string> fonts_;
  int defaultFont_ = 0;
  int fontNo_ = -1;
  std::string fontName_;

  // An entry without a value means the view's own colour.
  std::vector<std::optional<std::uint32_t>> colors_;
  std::uint32_t red_ = 0, green_ = 0, blue_ = 0;
  bool colorSeen_ = false;

  RtfDocument doc_;
  RtfParagraph current_;
};

}  // namespace

bool LooksLikeRtf(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
  // i is at most the size, so substr cannot throw; input with fewer than five characters left just
  // compares unequal.
  return bytes.substr(i, 5) == "{\\rtf";
}

RtfDocument ReadRtf(std::string_view bytes) { return Reader(bytes).Run(); }

std::string RtfPlainText(const RtfDocument& doc) {
  std::string out;
  for (std::size_t i = 0; i < doc.paragraphs.size(); ++i) {
    // The newline goes between paragraphs and not after the last. \line also emits '\n', so the
    // two cannot be told apart in the result.
    if (i > 0) out += '\n';
    for (const RtfRun& r : doc.paragraphs[i].runs) out += r.text;
  }
  return out;
}

}  // namespace platform
