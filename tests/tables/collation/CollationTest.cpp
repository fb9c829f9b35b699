/*
 * Checks locale-dependent string ordering, largely through tables of cases whose expected result
 * is -1, 0 or 1. Four collations are built on first use and shared, while the tests of the mode
 * without a tie-break build their own. The rank and case tables are checked against each other,
 * then the byte, prefix and wide comparisons, and last the name helpers. One test changes
 * environment variables, which are process-wide, and puts them back before it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tables/KvtStrFunc.h"

namespace kvt {
namespace {

// The tables hold only -1, 0 or 1, so a comparison result is reduced to its sign first: -7 gives
// -1 and 7 gives 1.
int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

const TKvtCollation& Root() {
  // A function-local static is built once, on the first call, and lives until the process ends, so
  // the case tables can keep its address.
  static const TKvtCollation c("C");
  return c;
}
const TKvtCollation& German() {
  static const TKvtCollation c("de_DE.UTF-8");
  return c;
}
const TKvtCollation& Swedish() {
  static const TKvtCollation c("sv_SE.UTF-8");
  return c;
}
const TKvtCollation& Turkish() {
  static const TKvtCollation c("tr_TR.UTF-8");
  return c;
}

TEST(Collation, LocaleNamesFromTheEnvironmentForm) {
  EXPECT_EQ(TKvtCollation("").LocaleName(), "root");
  EXPECT_EQ(TKvtCollation("POSIX").LocaleName(), "root");
  EXPECT_EQ(Root().LocaleName(), "root");
  // The encoding and the modifier are dropped, which leaves language and region.
  EXPECT_EQ(TKvtCollation("de_DE.ISO-8859-15@euro").LocaleName(), "de_DE");
  EXPECT_FALSE(German().Turkish());
  EXPECT_TRUE(Turkish().Turkish());
}

TEST(Collation, EnvironmentLocalePrecedence) {
  struct Saved {
    const char* name;
    // An empty optional means the variable was unset, which the restore loop must tell apart from
    // one set to an empty string.
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* n : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* v = std::getenv(n);
    // The value is copied because a later setenv may invalidate the pointer that getenv returned.
    saved.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
  }
  // A null pointer stands for an unset variable. LC_ALL beats LC_COLLATE, which beats LANG, but an
  // empty value counts as unset: in the last row both LC variables are empty, so de_AT from LANG
  // is expected.
  struct Case {
    const char* all;
    const char* collate;
    const char* lang;
    const char* expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, ""},
      {nullptr, nullptr, "de_DE.UTF-8", "de_DE.UTF-8"},
      {nullptr, "sv_SE", "de_DE.UTF-8", "sv_SE"},
      {"tr_TR", "sv_SE", "de_DE.UTF-8", "tr_TR"},
      {"", "", "de_AT", "de_AT"},
  };
  for (const Case& c : cases) {
    auto set = [](const char* n, const char* v) { v ? setenv(n, v, 1) : unsetenv(n); };
    set("LC_ALL", c.all);
    set("LC_COLLATE", c.collate);
    set("LANG", c.lang);
    // EXPECT lets the test go on after a failed row, so the restore loop below still runs.
    EXPECT_EQ(KvtEnvironmentLocale(), c.expected);
  }
  for (const Saved& s : saved) s.value ? setenv(s.name, s.value->c_str(), 1) : unsetenv(s.name);
}

TEST(Collation, RanksArePermutationsWithInverseAndCaseTables) {
  for (const TKvtCollation* c : {&Root(), &German(), &Swedish(), &Turkish()}) {
    SCOPED_TRACE(c->LocaleName());
    ASSERT_TRUE(c->FastMode());
    for (int b = 0; b < 256; ++b) {
      const auto u = std::uint8_t(b);
      // This round trip over all 256 bytes holds only if no two bytes share a rank, since one rank
      // can lead back to just one byte.
      EXPECT_EQ(c->ByteOfRank(c->Rank(u)), u);
      // Changing case among ranks must land where changing the byte first and ranking it
      // afterwards does.
      EXPECT_EQ(c->UpperRank(c->Rank(u)), c->Rank(c->UpperByte(u)));
      EXPECT_EQ(c->LowerRank(c->Rank(u)), c->Rank(c->LowerByte(u)));
    }
    EXPECT_LT(c->Rank('a'), c->Rank('b'));
    EXPECT_LT(c->Rank('1'), c->Rank('a'));
    EXPECT_EQ(c->UpperByte('q'), 'Q');
    EXPECT_EQ(c->LowerByte('Q'), 'q');
  }
  EXPECT_EQ(German().UpperByte(0xE4), 0xC4);  // ä Ä
  EXPECT_EQ(German().UpperByte(0xFF), 0x9F);  // ÿ Ÿ
  EXPECT_EQ(German().UpperByte(0xDF), 0xDF);  // ß has no single upper case
}

// Windows-1252 unless noted: E4 ä, C4 Ä, F6 ö, DF ß; Windows-1254: FD ı, DD İ.
struct OrderCase {
  const TKvtCollation* collation;
  const char* a;
  const char* b;
  bool caseInsensitive;
  int expected;
};

TEST(Collation, OrderOfTexts) {
  const OrderCase cases[] = {
      {&Root(), "abc", "abd", false, -1},
      {&Root(), "abc", "ab", false, 1},
      {&Root(), "", "a", false, -1},
      {&Root(), "abc", "ABC", false, -1},  // lower case first
      {&Root(), "abc", "ABC", true, 0},
      {&Root(), "abc", "ABD", true, -1},
      {&Root(), "a", "B", false, -1},  // by letter, not by byte value
      {&German(), "\xE4", "b", false, -1},
      {&German(), "a", "\xE4", false, -1},
      {&German(), "\xE4rger", "\xC4RGER", true, 0},
      {&German(), "\xE4rger", "ARGER", true, 1},  // an umlaut is not its base letter
      {&Swedish(), "\xE4", "z", false, 1},        // Swedish puts ä after z
      {&German(), "\xE4", "z", false, -1},
      {&Turkish(), "\xFD", "i", false, -1},       // dotless ı before i
      {&Turkish(), "I", "\xFD", true, 0},         // I is the upper case of ı
      {&Turkish(), "i", "\xDD", true, 0},         // İ is the upper case of i
      {&Turkish(), "i", "I", true, 1},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.collation->LocaleName() + " " + c.a + " / " + c.b);
    EXPECT_EQ(Sign(c.collation->Compare(c.a, c.b, c.caseInsensitive)), c.expected);
    // Swapping the arguments must flip the sign, and equal texts must stay equal.
    EXPECT_EQ(Sign(c.collation->Compare(c.b, c.a, c.caseInsensitive)), -c.expected);
  }
}

TEST(Collation, PrefixComparisonCountsTheTerminator) {
  struct Case {
    const char* a;
    const char* b;
    // The limit in characters. With "ab" and "abc", 2 stops before the difference and gives 0,
    // while 3 sets the terminator against 'c' and gives -1. Two empty texts are equal even at 5.
    std::size_t n;
    bool ci;
    int expected;
  } cases[] = {
      {"ab", "abc", 2, false, 0}, {"ab", "abc", 3, false, -1}, {"abc", "abd", 2, false, 0},
      {"abc", "abd", 3, false, -1}, {"ABx", "aby", 2, true, 0}, {"ABx", "aby", 2, false, 1},
      {"", "", 5, false, 0},      {"a", "", 1, false, 1},
  };
  const TKvtCollation slow("C", TKvtCollation::TRankTies::Keep);
  for (const TKvtCollation* col : {&Root(), &slow}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.a) + " / " + c.b + " n=" + std::to_string(c.n));
      EXPECT_EQ(Sign(col->CompareN(c.a, c.b, c.n, c.ci)), c.expected);
    }
  }
}

// Without the tie-break the ignorable control characters share a rank: fast mode is off and
// the locale's string comparison answers. It weighs case only after the letters of the whole
// text, where fast mode decides at the first differing character.
TEST(Collation, WithoutFastModeTheLocaleComparisonAnswers) {
  const TKvtCollation slow("de_DE", TKvtCollation::TRankTies::Keep);
  EXPECT_FALSE(slow.FastMode());
  // "zz" and "Zebra" show the two modes apart: fast mode stops at z against Z and puts lower case
  // first, while the locale looks at z against e before any case. The literals are split after
  // \xE4 because a following b would be read as another hex digit.
  struct Case {
    const char* a;
    const char* b;
    bool ci;
    int fast;
    int locale;
  } cases[] = {
      {"abc", "abd", false, -1, -1},  {"a", "A", false, -1, -1},     {"a", "A", true, 0, 0},
      {"zz", "Zebra", false, -1, 1},  {"zz", "Zebra", true, 1, 1},   {"\xE4" "b", "Ab", false, 1, 1},
      {"\xE4" "b", "Ac", false, 1, -1}, {"\x01" "a", "a", false, -1, 0}, {"1", "a", false, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b + (c.ci ? " ci" : ""));
    EXPECT_EQ(Sign(German().Compare(c.a, c.b, c.ci)), c.fast);
    EXPECT_EQ(Sign(slow.Compare(c.a, c.b, c.ci)), c.locale);
  }
}

TEST(Collation, WideStrings) {
  // German sorts ä next to a, so b against z decides; Swedish puts ä after z, so the first letter
  // decides.
  EXPECT_LT(German().CompareWide(u"\u00e4b", u"az", false), 0);
  EXPECT_GT(Swedish().CompareWide(u"\u00e4b", u"az", false), 0);
  EXPECT_NE(Root().CompareWide(u"Stra\u00dfe", u"STRASSE", false), 0);
  EXPECT_EQ(Root().CompareWide(u"\u0416ar", u"\u0436AR", true), 0);  // beyond the code page
  EXPECT_LT(Root().CompareWide(u"", u"a", false), 0);
}

TEST(Collation, NamesCompareWithoutRegardToCase) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Cheat", "CHEAT", true}, {"cheat", "cheat", true}, {"cheat", "cheats", false},
      {"\xC4nderung", "\xE4NDERUNG", true}, {"konsole", "konsolE", true}, {"walk", "wa1k", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(KvtSameName(c.a, c.b), c.same);
    // Only zero or non-zero is checked here, so that both helpers agree on what counts as the same
    // name.
    EXPECT_EQ(KvtCompareNames(c.a, c.b) == 0, c.same);
  }
}

}  // namespace
}  // namespace kvt
