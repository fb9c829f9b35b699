/*
 * Turns a locale's ordering into byte tables so that most of the work of comparing single-byte
 * strings is done once, at construction. The constructor's steps depend on each other: code points
 * first, then ranks and case bytes from them, then the permutation test, and last the rank-space
 * tables that need its result. Afterwards the object is read through const methods, and Compare
 * and CompareN pick the table path or the ICU path by fast_. Name comparison goes through one
 * shared instance with case ignored.
 */
#include "tables/KvtStrFunc.h"

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/Exception.h"
#include "platform/Text.h"

namespace kvt {

namespace {

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

CollatorPtr OpenCollator(const std::string& locale, UCollationStrength strength) {
  UErrorCode status = U_ZERO_ERROR;
  CollatorPtr c(ucol_open(locale.c_str(), &status));
  if (U_FAILURE(status) || !c) {
    // ICU calls return at once when handed a failure code, so the status is cleared before the
    // second try.
    status = U_ZERO_ERROR;
    c.reset(ucol_open("root", &status));
    if (U_FAILURE(status) || !c) throw Exception("TKvtCollation - no collation for locale \"" + locale + "\"");
  }
  ucol_setStrength(c.get(), strength);
  return c;
}

// "de_DE.UTF-8@euro" -> "de_DE"; "C", "POSIX" and nothing -> the root collation.
std::string IcuLocaleOf(std::string_view env) {
  // Without a "." or "@" the search gives npos and the whole name is kept, so "tr_TR" passes
  // unchanged.
  std::string s(env.substr(0, env.find_first_of(".@")));
  if (s.empty() || s == "C" || s == "POSIX") return "root";
  return s;
}

bool IsTurkish(const std::string& locale) {
  // The separator is required, so a longer language code that merely begins with "tr" does not
  // match.
  return locale == "tr" || locale.rfind("tr_", 0) == 0 || locale.rfind("tr-", 0) == 0;
}

// Windows-1254, the Turkish single-byte code page, as code points. Bytes the code page leaves
// undefined keep the C1 control of the same value, as the Windows-1252 mapping does.
std::array<char16_t, 256> Cp1254Table() {
  std::array<char16_t, 256> t{};
  // The Windows-1252 values serve as the fallback for bytes the converter rejects below.
  for (int c = 0; c < 256; ++c) t[c] = char16_t(platform::Cp1252ToCodePoint(std::uint8_t(c)));
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open("windows-1254", &status);
  if (U_FAILURE(status) || !conv) throw Exception("TKvtCollation - no Windows-1254 converter");
  for (int c = 0x80; c < 256; ++c) {
    const char in = char(c);
    UChar out[4];
    status = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(conv, out, 4, &in, 1, &status);
    // U+FFFD and 0x1A are the substitutes a converter gives for unmappable input, so they do not
    // count as a mapping.
    if (U_SUCCESS(status) && n == 1 && out[0] != 0xFFFD && out[0] != 0x1A) t[c] = out[0];
  }
  ucnv_close(conv);
  return t;
}

// The byte whose code point is cp, or c itself when the code page has no such character.
std::uint8_t ByteOf(const std::array<char16_t, 256>& unicode, UChar32 cp, std::uint8_t c) {
  // A linear search is enough, as it runs only while a collation is built. In Windows-1252 the
  // upper case of byte 0xFF is U+0178, found at byte 0x9F, while that of 0xB5 is a Greek letter
  // the page lacks, so 0xB5 stays itself.
  for (int d = 0; d < 256; ++d)
    if (unicode[d] == cp) return std::uint8_t(d);
  return c;
}

// Texts of the non-fast path go through the stack while they are short.
class Utf16Buffer {
 public:
  // Each byte becomes exactly one UTF-16 unit, so the byte count is also the length; 512 bytes
  // still fit inline and 513 go to the heap.
  Utf16Buffer(std::string_view s, const std::array<char16_t, 256>& unicode) : n_(s.size()) {
    if (n_ > kInline) heap_.resize(n_);
    UChar* p = Data();
    for (std::size_t i = 0; i < n_; ++i) p[i] = unicode[std::uint8_t(s[i])];
  }
  UChar* Data() { return n_ > kInline ? heap_.data() : inline_; }
  int32_t Size() const { return int32_t(n_); }

 private:
  static constexpr std::size_t kInline = 512;
  std::size_t n_;
  UChar inline_[kInline];
  std::vector<UChar> heap_;
};

int Sign(UCollationResult r) { return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0; }

}  // namespace

struct TKvtCollation::Icu {
  CollatorPtr caseSensitive;    // the locale's string comparison
  CollatorPtr caseInsensitive;  // the same, blind to case (secondary strength)
};

TKvtCollation::TKvtCollation(std::string_view localeName, TRankTies ties) : icu_(std::make_unique<Icu>()) {
  locale_ = IcuLocaleOf(localeName);
  turkish_ = IsTurkish(locale_);
  if (turkish_) {
    unicode_ = Cp1254Table();
  } else {
    for (int c = 0; c < 256; ++c) unicode_[c] = char16_t(platform::Cp1252ToCodePoint(std::uint8_t(c)));
  }
  icu_->caseSensitive = OpenCollator(locale_, UCOL_TERTIARY);
  icu_->caseInsensitive = OpenCollator(locale_, UCOL_SECONDARY);

  // Ranks: the number of byte values whose one-character string sorts below this one's.
  CollatorPtr rankCollator = OpenCollator(locale_, ties == TRankTies::ByCodePoint ? UCOL_IDENTICAL : UCOL_TERTIARY);
  // A value never sorts below itself, so the count is at most 255 and fits a byte. If two
  // characters tie with 40 values below them, both get rank 40 and no character gets 41, which the
  // permutation test further down detects.
  for (int c = 0; c < 256; ++c) {
    int below = 0;
    const UChar uc = unicode_[c];
    for (int d = 0; d < 256; ++d) {
      const UChar ud = unicode_[d];
      if (ucol_strcoll(rankCollator.get(), &ud, 1, &uc, 1) == UCOL_LESS) ++below;
    }
    rank_[c] = std::uint8_t(below);
  }

  // Case of every byte value: the character's simple case mapping, kept when the code page has
  // no such character. Turkish pairs the dotted and the dotless i its own way.
  for (int c = 0; c < 256; ++c) {
    const UChar32 cp = unicode_[c];
    UChar32 up = u_toupper(cp), low = u_tolower(cp);
    // Only the crossing pairs need replacing: "i" goes up to U+0130 and "I" goes down to U+0131,
    // where the general mapping would pair "i" with "I".
    if (turkish_) {
      if (cp == 'i') up = 0x0130;
      if (cp == 0x0131) up = 'I';
      if (cp == 'I') low = 0x0131;
      if (cp == 0x0130) low = 'i';
    }
    upperByte_[c] = ByteOf(unicode_, up, std::uint8_t(c));
    lowerByte_[c] = ByteOf(unicode_, low, std::uint8_t(c));
  }

  // 256 ranks within 0..255 and without a repeat must use every value once, so looking for repeats
  // is a full test.
  std::array<bool, 256> seen{};
  fast_ = true;
  for (int c = 0; c < 256; ++c) {
    if (seen[rank_[c]]) fast_ = false;
    seen[rank_[c]] = true;
  }
  if (fast_) {
    for (int c = 0; c < 256; ++c) inverse_[rank_[c]] = std::uint8_t(c);
    for (int c = 0; c < 256; ++c) {
      // Indexed by rank, not by byte: the entry at the rank of "a" holds the rank of "A", so a
      // comparison folds case without going back to bytes.
      upper_[rank_[c]] = rank_[upperByte_[c]];
      lower_[rank_[c]] = rank_[lowerByte_[c]];
    }
  }
}

TKvtCollation::~TKvtCollation() = default;

int TKvtCollation::CompareFast(std::string_view a, std::string_view b, std::size_t limit, bool ci) const {
  const std::size_t common = std::min({a.size(), b.size(), limit});
  // Bytes are read as unsigned because a signed char above 0x7F would give a negative table index.
  const auto* pa = reinterpret_cast<const std::uint8_t*>(a.data());
  const auto* pb = reinterpret_cast<const std::uint8_t*>(b.data());
  for (std::size_t i = 0; i < common; ++i) {
    std::uint8_t ra = rank_[pa[i]], rb = rank_[pb[i]];
    if (ra == rb) continue;
    // Folding waits until the plain ranks differ. "a" against "A" then folds to equal and the loop
    // goes on, while "a" against "B" is decided by the ranks of "A" and "B".
    if (ci) {
      ra = upper_[ra];
      rb = upper_[rb];
      if (ra == rb) continue;
    }
    return ra < rb ? -1 : 1;
  }
  // With limit 3, "abcd" and "abcx" agree over all three characters and are equal; "ab" against
  // "abc" stops after two, so the lengths decide and "ab" is smaller.
  if (common == limit) return 0;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int TKvtCollation::CompareLocale(std::string_view a, std::string_view b, bool ci) const {
  Utf16Buffer ua(a, unicode_), ub(b, unicode_);
  UCollator* c = ci ? icu_->caseInsensitive.get() : icu_->caseSensitive.get();
  return Sign(ucol_strcoll(c, ua.Data(), ua.Size(), ub.Data(), ub.Size()));
}

int TKvtCollation::Compare(std::string_view a, std::string_view b, bool caseInsensitive) const {
  if (fast_) return CompareFast(a, b, std::numeric_limits<std::size_t>::max(), caseInsensitive);
  return CompareLocale(a, b, caseInsensitive);
}

int TKvtCollation::CompareN(std::string_view a, std::string_view b, std::size_t maxChars, bool caseInsensitive) const {
  if (fast_) return CompareFast(a, b, maxChars, caseInsensitive);
  return CompareLocale(a.substr(0, maxChars), b.substr(0, maxChars), caseInsensitive);
}

int TKvtCollation::CompareWide(std::u16string_view a, std::u16string_view b, bool caseInsensitive) const {
  // Uses ICU even in fast mode, since the rank tables cover only 256 byte values.
  UCollator* c = caseInsensitive ? icu_->caseInsensitive.get() : icu_->caseSensitive.get();
  return Sign(ucol_strcoll(c, reinterpret_cast<const UChar*>(a.data()), int32_t(a.size()),
                           reinterpret_cast<const UChar*>(b.data()), int32_t(b.size())));
}

std::string KvtEnvironmentLocale() {
  for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset, so an empty LC_ALL lets LC_COLLATE or LANG
    // decide.
    if (v && *v) return v;
  }
  return {};
}

const TKvtCollation& KvtCollation() {
  // Initialised once, even with several threads calling, so later changes to the environment have
  // no effect. If the constructor throws, the next call tries again.
  static const TKvtCollation collation(KvtEnvironmentLocale());
  return collation;
}

// Built on the ordering, so equality and sort order of names cannot disagree.
bool KvtSameName(std::string_view a, std::string_view b) { return KvtCompareNames(a, b) == 0; }

int KvtCompareNames(std::string_view a, std::string_view b) { return KvtCollation().Compare(a, b, true); }

}  // namespace kvt
