/*
 * Checks that index keys compare the same in each form they take: as fields inside whole record
 * images, and as compact keys extracted for a build, with texts kept as they are or replaced by
 * ranks. Each test fills records through MemoryTable, makes a key plan from an index definition
 * and looks only at the sign KvtCompareKeys returns. A table of cases fixes the expected order per
 * field type, random texts compare ranked keys with the records they came from, and a last test
 * covers several segments, whole-index flags and the record id.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "tables/KvtIndexKey.h"
#include "tests/tables/indexes/IndexTestSupport.h"

namespace kvt::test {
namespace {

using namespace platform;
using Rec = std::vector<std::uint8_t>;
using Setter = std::function<void(MemoryTable&, Rec&)>;

// Reduces a result to -1, 0 or 1, so the tests depend on its sign and not on its size.
int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Stored date-time of a date-time number: milliseconds since 1 January of year 1.
double StoredDateTime(double dt) {
  const double day = std::floor(dt);
  // The whole part is cut towards zero and the fraction counts forward from it, also below zero.
  // -1.25 gives day -1 and fraction 0.25, which is 06:00 on 29 December 1899; a plain floor would
  // give day -2.
  const double frac = dt >= 0 ? dt - day : -(dt - std::ceil(dt));
  const double d = dt >= 0 ? day : std::ceil(dt);
  return (d + kDateDelta) * kMSecsPerDay + std::round(frac * kMSecsPerDay);
}

// One pair of values for a one-field table. The signs are for an ascending index; the test derives
// the descending ones by negating them.
struct Case {
  const char* what;
  TFieldType type;
  std::int32_t declared;
  Setter a, b;
  int ascending;  // expected sign of a against b, ascending, case-sensitive
  int caseInsensitive;
};

template <typename T>
Setter V(T v) {
  // T must be given explicitly where a literal's own type differs from the stored width, because
  // SetValue copies exactly sizeof(T) bytes.
  return [v](MemoryTable& t, Rec& r) { t.SetValue(r, 0, v); };
}
Setter S(const char* s) {
  // Keeps only the pointer, so it needs a text that outlives the setter, such as a literal.
  return [s](MemoryTable& t, Rec& r) { t.SetString(r, 0, s); };
}
// Slot bytes as given, beyond the terminator too.
Setter Raw(const char* s, std::size_t n) {
  return [s, n](MemoryTable& t, Rec& r) {
    // Any non-empty text will do: it clears the null flag, which the raw copy below does not
    // touch.
    t.SetString(r, 0, "x");
    std::memcpy(r.data() + t.IndexLayout().Fields[0].Offset, s, n);
  };
}
Setter W(const char16_t* s) {
  return [s](MemoryTable& t, Rec& r) { t.SetWide(r, 0, s); };
}
Setter Null() {
  return [](MemoryTable& t, Rec& r) { t.SetNull(r, 0); };
}

// The same sign whatever the case rule, unless given.
constexpr int kSame = 99;

// NaN is expected to compare equal to any number it meets in the table below, in both directions.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Several rows guard against shortcuts. INT32_MIN minus INT32_MAX wraps round to 1, so comparing
// by subtraction would give the wrong sign. The word 65535 would be -1 if read as signed. Booleans
// 1 and 0x0102 are both true and must tie, so their raw values may not decide. A null comes before
// even the smallest integer.
const Case kCases[] = {
    {"string", ftString, 10, S("abc"), S("abd"), -1, kSame},
    {"string prefix", ftString, 10, S("ab"), S("abc"), -1, kSame},
    {"string case", ftString, 10, S("abc"), S("ABC"), -1, 0},
    {"string by letter not byte", ftString, 10, S("a"), S("B"), -1, kSame},
    {"string umlaut", ftString, 10, S("\xC4rger"), S("Brot"), -1, kSame},
    {"string bytes after the end", ftString, 10, Raw("ab\0zz", 5), Raw("ab\0aa", 5), 0, kSame},
    {"string fills slot", ftString, 3, S("abc"), S("abd"), -1, kSame},
    {"smallint signed", ftSmallint, 0, V<std::int16_t>(-5), V<std::int16_t>(3), -1, kSame},
    {"integer extremes", ftInteger, 0, V<std::int32_t>(INT32_MIN), V<std::int32_t>(INT32_MAX), -1, kSame},
    {"largeint", ftLargeint, 0, V<std::int64_t>(std::int64_t(1) << 40), V<std::int64_t>(-1), 1, kSame},
    {"word unsigned", ftWord, 0, V<std::uint16_t>(65535), V<std::uint16_t>(1), 1, kSame},
    {"boolean false true", ftBoolean, 0, V<std::uint16_t>(0), V<std::uint16_t>(1), -1, kSame},
    {"boolean two trues", ftBoolean, 0, V<std::uint16_t>(1), V<std::uint16_t>(0x0102), 0, kSame},
    {"boolean true false", ftBoolean, 0, V<std::uint16_t>(2), V<std::uint16_t>(0), 1, kSame},
    {"float", ftFloat, 0, V(-1.5), V(2.0), -1, kSame},
    {"float NaN", ftFloat, 0, V(kNaN), V(1.0), 0, kSame},
    {"currency", ftCurrency, 0, V(10.25), V(10.24), 1, kSame},
    {"bcd has no order", ftBCD, 0, V<std::int64_t>(5), V<std::int64_t>(7), 0, kSame},
    {"date", ftDate, 0, V<std::int64_t>(730000), V<std::int64_t>(730001), -1, kSame},
    {"date below day 1", ftDate, 0, V<std::int64_t>(0), V<std::int64_t>(1), 0, kSame},
    {"time", ftTime, 0, V<std::int64_t>(-1), V<std::int64_t>(0), -1, kSame},
    {"date-time", ftDateTime, 0, V(StoredDateTime(39000.5)), V(StoredDateTime(39000.75)), -1, kSame},
    {"date-time same", ftDateTime, 0, V(StoredDateTime(39000.5)), V(StoredDateTime(39000.5)), 0, kSame},
    // Before 30 December 1899 the fraction still counts forward: 12:00 is later than 06:00.
    {"date-time negative", ftDateTime, 0, V(StoredDateTime(-1.25)), V(StoredDateTime(-1.5)), -1, kSame},
    {"date-time across days", ftDateTime, 0, V(StoredDateTime(-2.75)), V(StoredDateTime(-1.25)), -1, kSame},
    {"date-time NaN", ftDateTime, 0, V(kNaN), V(0.0), 0, kSame},
    {"wide string", ftWideString, 10, W(u"abc"), W(u"abd"), -1, kSame},
    {"wide string case", ftWideString, 10, W(u"abc"), W(u"ABC"), -1, 0},
    {"wide beyond code page", ftWideString, 10, W(u"\u0436"), W(u"\u0416"), -1, 0},
    {"null first", ftInteger, 0, Null(), V<std::int32_t>(INT32_MIN), -1, kSame},
    {"both null", ftString, 10, Null(), Null(), 0, kSame},
    {"null string vs empty-looking", ftString, 10, S(""), S("a"), -1, kSame},
};

TEST(KeyCompare, EveryTypeInBothDirectionsAndCaseRules) {
  const TKvtCollation collation("C");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MemoryTable t({{"F", c.type, c.declared}});
    Rec a = t.NewRecord(), b = t.NewRecord();
    c.a(t, a);
    c.b(t, b);
    for (bool descending : {false, true})
      for (bool ci : {false, true}) {
        IndexHeaderType def;
        def.Name = "x";
        def.Segments = {0};
        // The second argument is the ascending bit, hence the negation.
        def.SetBits(0, !descending, ci);
        const TKvtKeyPlan records = TKvtKeyPlan::ForRecords(def, t.IndexLayout());
        // The case rule picks the sign first, then the direction turns it; a tie stays 0 either
        // way. "string case" expects -1 ascending, 1 descending, and 0 in both directions when
        // case is ignored.
        const int expected = (ci && c.caseInsensitive != kSame ? c.caseInsensitive : c.ascending) * (descending ? -1 : 1);
        EXPECT_EQ(Sign(KvtCompareKeys(records, collation, a.data(), b.data())), expected) << descending << ci;
        // Swapping the sides must flip the sign. A comparison that favours one side on a tie would
        // pass the line above and fail here.
        EXPECT_EQ(Sign(KvtCompareKeys(records, collation, b.data(), a.data())), -expected) << descending << ci;
        // The compact keys of a build compare exactly as the records do, texts as ranks or not.
        for (const TKvtCollation* ranked : {static_cast<const TKvtCollation*>(nullptr), &collation}) {
          const TKvtKeyPlan keys = TKvtKeyPlan::ForKeys(def, t.IndexLayout(), ranked);
          // Ranks need a collation and an ftString segment; wide strings keep their text even when
          // a collation is given.
          EXPECT_EQ(keys.Segments()[0].Ranked, ranked && c.type == ftString);
          // Filled with 0xEE instead of zeros, so that a comparison relying on key bytes nobody
          // wrote does not find convenient zeros there.
          Rec ka(keys.KeySize(), 0xEE), kb(keys.KeySize(), 0xEE);
          // The records plan says where the field lies in the image, and the keys plan how it is
          // laid out in the compact key. Both must come from the same definition.
          keys.ExtractKey(records, a.data(), ka.data());
          keys.ExtractKey(records, b.data(), kb.data());
          EXPECT_EQ(Sign(KvtCompareKeys(keys, collation, ka.data(), kb.data())), expected) << descending << ci;
        }
      }
  }
}

// Texts stored as ranks for a build order exactly as the texts do, in every locale's fast mode.
TEST(KeyCompare, RankedTextsAgreeWithTheCollation) {
  // The fixed seed makes every run draw the same texts, so a reported case number can be
  // reproduced.
  std::mt19937 rng(7);
  for (const char* locale : {"C", "de_DE", "tr_TR"}) {
    const TKvtCollation collation(locale);
    MemoryTable t({{"F", ftString, 6}});
    for (bool ci : {false, true}) {
      IndexHeaderType def;
      def.Segments = {0};
      def.SetBits(0, true, ci);
      const TKvtKeyPlan records = TKvtKeyPlan::ForRecords(def, t.IndexLayout());
      const TKvtKeyPlan keys = TKvtKeyPlan::ForKeys(def, t.IndexLayout(), &collation);
      auto text = [&] {
        // Lengths run from 0 to 6, the declared size, so full slots occur as well as empty texts,
        // which SetString stores as null.
        std::string s(rng() % 7, ' ');
        for (char& c : s) c = char(rng() % 4 == 0 ? 1 + rng() % 255 : "aAbB\xE4\xC4iI\xFD\xDD"[rng() % 10]);
        return s;
      };
      for (int i = 0; i < 3000; ++i) {
        Rec a = t.NewRecord(), b = t.NewRecord();
        t.SetString(a, 0, text());
        t.SetString(b, 0, text());
        Rec ka(keys.KeySize()), kb(keys.KeySize());
        keys.ExtractKey(records, a.data(), ka.data());
        keys.ExtractKey(records, b.data(), kb.data());
        // No expected sign is written down: the comparison of the whole records is the reference,
        // and the compact keys must agree with it.
        ASSERT_EQ(Sign(KvtCompareKeys(keys, collation, ka.data(), kb.data())),
                  Sign(KvtCompareKeys(records, collation, a.data(), b.data())))
            << locale << " ci=" << ci << " case " << i;
      }
    }
  }
}

// The whole-index flags override the segment bits; the record id ignores both and is unsigned.
TEST(KeyCompare, SegmentsFlagsAndRecordId) {
  const TKvtCollation collation("C");
  MemoryTable t({{"Name", ftString, 20}, {"N", ftInteger}});
  Rec a = t.NewRecord(), b = t.NewRecord();
  t.SetString(a, 0, "same");
  t.SetString(b, 0, "SAME");
  t.SetValue<std::int32_t>(a, 1, 1);
  t.SetValue<std::int32_t>(b, 1, 2);
  // Stored as -1, the id reads as 0xFFFFFFFF when unsigned and so is greater than 5. A signed
  // comparison would turn the result round.
  StoreI32(a.data() + t.IndexLayout().RecordIdOffset(), -1);
  StoreI32(b.data() + t.IndexLayout().RecordIdOffset(), 5);

  // In the last case ignoring case makes the names tie, so the id decides: 0xFFFFFFFF against 5
  // gives 1, and the descending flag does not reverse it.
  struct Flags {
    std::vector<std::int32_t> segments;
    bool wholeCi, wholeDesc;
    int expected;
  } cases[] = {
      {{0, 1}, false, false, -1},            // "same" < "SAME" decides
      {{0, 1}, true, false, -1},             // equal names, then 1 < 2
      {{0, 1}, true, true, 1},               // descending reverses the number
      {{kRecordIdSegment}, false, false, 1},  // 0xFFFFFFFF > 5
      {{kRecordIdSegment}, false, true, 1},   // the id always ascends
      {{0, kRecordIdSegment}, true, true, 1},
  };
  for (const Flags& f : cases) {
    IndexHeaderType def;
    def.Segments = f.segments;
    // Each segment starts ascending and case-sensitive, so any other behaviour can come only from
    // the two whole-index flags set below.
    for (std::size_t i = 0; i < f.segments.size(); ++i) def.SetBits(i, true, false);
    def.CaseInsensitive = f.wholeCi;
    def.Descending = f.wholeDesc;
    EXPECT_EQ(Sign(KvtCompareKeys(TKvtKeyPlan::ForRecords(def, t.IndexLayout()), collation, a.data(), b.data())),
              f.expected);
  }
}

}  // namespace
}  // namespace kvt::test
