// The string collation of the table engine: how ftString and ftWideString keys order, and how
// names of tables, fields and indexes are compared without regard to case.
//
// A collation is made once per locale. For single-byte text it ranks the 256 byte values by
// the locale's ordering of the one-character strings; when the ranks are a permutation of
// 0..255 ("fast mode") two texts compare by their ranks byte by byte, in place and without
// allocating, and case is folded through upper-case tables held in rank space. Otherwise the
// locale's own string comparison is used on the converted texts.
//
// The locale is the process environment's (LC_ALL, LC_COLLATE, then LANG); "C", "POSIX" or
// nothing means the root collation. Turkish locales read their text as Windows-1254, every
// other locale as Windows-1252.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvt {

class TKvtCollation {
 public:
  // How the one-character comparisons that give the ranks break ties. Ties between different
  // characters (the control characters are ignorable to the locale) would leave the ranks short
  // of a permutation; the engine breaks them by code point so that fast mode is always on.
  enum class TRankTies { ByCodePoint, Keep };

  // localeName as in the environment: "de_DE.UTF-8", "tr_TR", "C", "" ...
  explicit TKvtCollation(std::string_view localeName, TRankTies ties = TRankTies::ByCodePoint);
  ~TKvtCollation();
  TKvtCollation(const TKvtCollation&) = delete;
  TKvtCollation& operator=(const TKvtCollation&) = delete;

  // The locale the collation was made for ("root" for C/POSIX/unset), and its language.
  const std::string& LocaleName() const { return locale_; }
  bool Turkish() const { return turkish_; }
  bool FastMode() const { return fast_; }

  std::uint8_t Rank(std::uint8_t c) const { return rank_[c]; }
  // Only meaningful in fast mode.
  std::uint8_t ByteOfRank(std::uint8_t r) const { return inverse_[r]; }
  std::uint8_t UpperRank(std::uint8_t r) const { return upper_[r]; }
  std::uint8_t LowerRank(std::uint8_t r) const { return lower_[r]; }

  // Single-byte texts; <0, 0, >0. A text that ends first is smaller.
  int Compare(std::string_view a, std::string_view b, bool caseInsensitive) const;
  // The prefix forms: at most maxChars characters, the terminator of a text that ends within
  // them counting as a character (so "ab" against "abc" over 3 characters is smaller).
  int CompareN(std::string_view a, std::string_view b, std::size_t maxChars, bool caseInsensitive) const;
  // UTF-16 texts (ftWideString), by the locale's string ordering.
  int CompareWide(std::u16string_view a, std::u16string_view b, bool caseInsensitive) const;

  // Upper- and lower-case of one byte value of the collation's code page.
  std::uint8_t UpperByte(std::uint8_t c) const { return upperByte_[c]; }
  std::uint8_t LowerByte(std::uint8_t c) const { return lowerByte_[c]; }
  char16_t ToUnicode(std::uint8_t c) const { return unicode_[c]; }

 private:
  struct Icu;
  int CompareFast(std::string_view a, std::string_view b, std::size_t limit, bool ci) const;
  int CompareLocale(std::string_view a, std::string_view b, bool ci) const;

  std::string locale_;
  bool turkish_ = false;
  bool fast_ = false;
  std::array<std::uint8_t, 256> rank_{};
  std::array<std::uint8_t, 256> inverse_{};
  std::array<std::uint8_t, 256> upper_{};
  std::array<std::uint8_t, 256> lower_{};
  std::array<std::uint8_t, 256> upperByte_{};
  std::array<std::uint8_t, 256> lowerByte_{};
  std::array<char16_t, 256> unicode_{};
  std::unique_ptr<Icu> icu_;
};

// The locale name the engine takes from the environment (LC_ALL, LC_COLLATE, LANG).
std::string KvtEnvironmentLocale();

// The engine's collation, made on first use from the environment's locale.
const TKvtCollation& KvtCollation();

// Names of tables, fields, indexes, sessions and databases: equal without regard to case under
// the engine's collation.
bool KvtSameName(std::string_view a, std::string_view b);
int KvtCompareNames(std::string_view a, std::string_view b);

}  // namespace kvt
