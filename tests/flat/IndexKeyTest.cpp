// Key ordering and KeyPrefix: the field comparisons, the prefix layout, and the rule that a
// prefix comparison never contradicts the full comparison.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "flat/usNarweKey.h"
#include "platform/Real48.h"
#include "IndexTestSupport.h"

namespace flat {
namespace {

using testing::FieldShape;
using testing::IndexShape;
using testing::MakeDef;
using testing::MemRecords;

// Checks how record images are ordered, from single fields up to whole keys and the 12-byte prefix
// built from them. Byte n of an image is the status of field n, and the field's value sits at the
// offset given by the table definition; tests fill both through MemRecords or write the bytes
// directly. MakeIndexKey turns a definition into the key that CompareKeys, BuildKeyPrefix and
// ComparePrefix share. Hand-built cases pin down single rules, and the last test sets prefix and
// full comparison against each other on random images.
int Sgn(int v) { return (v > 0) - (v < 0); }

// One field of each key type: A I B C D F R S(8) S(31).
TTableDef AllTypes(std::uint32_t flags = 0) {
  // The place in this list is the field number used by the tests: field 1 is an integer and field
  // 9 the memo, which no index names. Only index 1, on field 1, takes the flags.
  return MakeDef(30, {{'A', 4}, {'I', 4}, {'B', 2}, {'C', 8}, {'D', 8}, {'F', 8}, {'R', 6}, {'S', 8}, {'S', 31}, {'M', 4}},
                 {{{0}, 0}, {{1}, flags}});
}

TEST(IndexKeyOrdering, FieldComparisonsByType) {
  TTableDef def = AllTypes();
  MemRecords m(def);
  auto a = m.Blank(), b = m.Blank();
  auto field = [&](int n, bool ci = false) {
    TKeyField f{n, def.Fields[n].TypeLetter, def.Fields[n].Size, def.Fields[n].Offset, false, ci};
    return f;
  };
  struct Case {
    const char* what;
    std::function<void()> set;
    int field;
    bool ci;
    int partial;
    int expected;
  };
  // These helpers return closures that run later. Field number and values are copied in, while a
  // and b are held by reference, so the loop can blank both images first and then let the case
  // fill them.
  auto ints = [&](int f, std::int32_t x, std::int32_t y) { return [&, f, x, y] { m.SetInt(a, f, x); m.SetInt(b, f, y); }; };
  auto dbls = [&](int f, double x, double y) { return [&, f, x, y] { m.SetDouble(a, f, x); m.SetDouble(b, f, y); }; };
  auto strs = [&](int f, std::string x, std::string y) { return [&, f, x, y] { m.SetString(a, f, x); m.SetString(b, f, y); }; };
  auto bools = [&](std::uint8_t x, std::uint8_t y) {
    // Raw bytes are written because one case needs a boolean byte other than 0 or 1: 0xF0 is 240
    // when unsigned, above 1, but would be -16, below it, when signed.
    return [&, x, y] { a[2] = b[2] = 1; a[def.Fields[2].Offset] = x; b[def.Fields[2].Offset] = y; };
  };
  auto reals = [&](double x, double y) {
    return [&, x, y] { a[6] = b[6] = 1; platform::DoubleToReal48(x, &a[def.Fields[6].Offset]); platform::DoubleToReal48(y, &b[def.Fields[6].Offset]); };
  };
  // Several cases catch a tempting shortcut. Subtracting -2 from INT32_MAX gives 2147483649, which
  // wraps to a negative 32-bit number, so integers must not be compared by difference. A partial
  // length of 3 compares "Tit" with "Tit" and finds them equal, while 4 reaches "Tita" against
  // "Tite" and gives -1.
  const std::vector<Case> cases = {
      {"int order", ints(1, -5, 3), 1, false, 0, -1},
      {"int extremes do not wrap", ints(1, INT32_MAX, -2), 1, false, 0, 1},
      {"int min below max", ints(0, INT32_MIN, INT32_MAX), 0, false, 0, -1},
      {"int equal", ints(1, 7, 7), 1, false, 0, 0},
      {"bool unsigned first byte", bools(0xF0, 0x01), 2, false, 0, 1},
      {"bool false below true", bools(0, 1), 2, false, 0, -1},
      {"currency", dbls(3, 1.5, 2.5), 3, false, 0, -1},
      {"date negative", dbls(4, -1.0, -2.0), 4, false, 0, 1},
      {"float zero equals negative zero", dbls(5, 0.0, -0.0), 5, false, 0, 0},
      {"real", reals(-3.25, 1.0), 6, false, 0, -1},
      {"real equal after rounding", reals(0.1, 0.1), 6, false, 0, 0},
      {"string byte order", strs(7, "abc", "abd"), 7, false, 0, -1},
      {"string high bytes unsigned", strs(7, "\xE4", "z"), 7, false, 0, 1},
      {"string case-sensitive", strs(7, "a", "B"), 7, false, 0, 1},
      {"string case-insensitive", strs(7, "a", "B"), 7, true, 0, -1},
      {"string case-insensitive equal", strs(7, "AbC", "aBc"), 7, true, 0, 0},
      {"string prefix shorter", strs(7, "ab", "abc"), 7, false, 0, -1},
      {"string partial length", strs(8, "Titan", "Titel"), 8, false, 3, 0},
      {"string partial length still differs", strs(8, "Titan", "Titel"), 8, false, 4, -1},
  };
  for (const Case& c : cases) {
    a = m.Blank();
    b = m.Blank();
    c.set();
    // The field is built with its own case flag off, so "a" against "B" can give -1 in the
    // case-insensitive case only if the argument c.ci decides.
    EXPECT_EQ(Sgn(CompareField(field(c.field), a, b, c.ci, c.partial)), c.expected) << c.what;
    // Swapping the images must flip the sign, and equal fields must give 0 both ways.
    EXPECT_EQ(Sgn(CompareField(field(c.field), b, a, c.ci, c.partial)), -c.expected) << c.what << " (swapped)";
  }
}

TEST(IndexKeyOrdering, StatusBytesSortNullValueSentinel) {
  TTableDef def = AllTypes();
  MemRecords m(def);
  TKeyField f{1, 'I', 4, def.Fields[1].Offset, false, false};
  auto nul = m.Blank(), val = m.Blank(), high = m.Blank();
  // A blank image has zero data, which is above INT32_MIN as a number. Null can sort below this
  // value only if the status byte is compared before the data.
  m.SetInt(val, 1, INT32_MIN);
  // The data stays blank here too, so the status alone has to lift this image above every stored
  // value.
  high[1] = kStatusHigh;
  EXPECT_LT(CompareField(f, nul, val, false), 0);
  EXPECT_LT(CompareField(f, val, high, false), 0);
  EXPECT_LT(CompareField(f, nul, high, false), 0);
  EXPECT_EQ(CompareField(f, nul, nul, false), 0);
}

TEST(IndexKeyOrdering, NonKeyTypeIsAnInternalError) {
  TTableDef def = AllTypes();
  MemRecords m(def);
  auto a = m.Blank(), b = m.Blank();
  // Both memo fields are marked present with equal status, so the status bytes cannot settle the
  // comparison and it has to look at the type.
  a[9] = b[9] = 1;
  TKeyField memo{9, 'M', 4, def.Fields[9].Offset, false, false};
  try {
    CompareField(memo, a, b, false);
    FAIL() << "no exception";
  } catch (const ENarweDBError& e) {
    EXPECT_EQ(e.Message(), "Internal error in table operations");
  }
}

// Tie-break fields of a secondary index compare with index 0's direction and case rule.
TEST(IndexKeyOrdering, TieBreakUsesPrimaryDirectionAndCase) {
  // Field 0: code (primary, case-sensitive, descending), field 1: title (secondary,
  // case-insensitive ascending).
  TTableDef def = MakeDef(30, {{'S', 8}, {'S', 20}}, {{{0}, ixDescending}, {{1}, ixCaseInsensitive}});
  MemRecords m(def);
  TIndexKey sec = MakeIndexKey(def, 1);
  // The secondary's own field 1 is followed by field 0, taken over from index 0 as the tie-break.
  ASSERT_EQ(sec.Fields.size(), 2u);
  auto r1 = m.Blank(), r2 = m.Blank();
  m.SetString(r1, 1, "Same");
  m.SetString(r2, 1, "SAME");
  // Codes differing only in case are different primary keys: the secondary must not call
  // them duplicates, even though the secondary itself ignores case.
  m.SetString(r1, 0, "a");
  m.SetString(r2, 0, "A");
  EXPECT_NE(CompareKeys(sec, r1, r2), 0);
  // Direction from index 0: "a" > "A" case-sensitively, and index 0 is descending.
  EXPECT_LT(CompareKeys(sec, r1, r2), 0);
  EXPECT_EQ(Sgn(CompareKeys(sec, r1, r2)), Sgn(CompareKeys(MakeIndexKey(def, 0), r1, r2)));
  // Own fields alone see no difference.
  EXPECT_EQ(CompareOwnKeys(sec, r1, r2), 0);
}

// A prefix takes the key fields in order until 12 bytes or three parts are used up. A string is
// cut to the room left, so an integer and a long string give 4 + 8, but a double is never split:
// after one of 8 bytes a second would reach 16, so the layout ends at 8. The count limit holds
// even with room to spare, as 4 + 2 + 4 leaves 2 bytes that the fourth field would fit.
TEST(IndexKeyPrefix, LayoutFromKeyFields) {
  struct Case {
    const char* what;
    std::vector<FieldShape> fields;
    std::vector<IndexShape> indexes;
    int index;
    std::vector<std::pair<int, int>> parts;  // (field, length); offsets follow
  };
  const std::vector<Case> cases = {
      {"string cut at byte 12", {{'S', 31}}, {{{0}}}, 0, {{0, 12}}},
      {"string of exactly 12 bytes", {{'S', 12}, {'I', 4}}, {{{0, 1}}}, 0, {{0, 12}}},
      {"int then string cut", {{'I', 4}, {'S', 31}}, {{{0, 1}}}, 0, {{0, 4}, {1, 8}}},
      {"three parts at most", {{'I', 4}, {'B', 2}, {'A', 4}, {'B', 2}}, {{{0, 1, 2, 3}}}, 0, {{0, 4}, {1, 2}, {2, 4}}},
      {"double that would pass 12 ends it", {{'D', 8}, {'F', 8}}, {{{0, 1}}}, 0, {{0, 8}}},
      {"secondary then primary tie-break", {{'S', 31}, {'I', 4}}, {{{0}}, {{1}}}, 1, {{1, 4}, {0, 8}}},
      {"boolean and real", {{'B', 2}, {'R', 6}, {'I', 4}}, {{{0, 1, 2}}}, 0, {{0, 2}, {1, 6}, {2, 4}}},
      {"memo ends the layout", {{'I', 4}, {'M', 4}}, {{{0}}, {{1, 0}}}, 1, {}},
      {"index 0 fields once", {{'I', 4}}, {{{0}}}, 0, {{0, 4}}},
  };
  for (const Case& c : cases) {
    TTableDef def = MakeDef(30, c.fields, c.indexes);
    TIndexKey key = MakeIndexKey(def, c.index);
    ASSERT_EQ(key.PrefixParts.size(), c.parts.size()) << c.what;
    // Parts lie without gaps, so each offset is the sum of the lengths before it: 0, 4 and 6 for
    // lengths 4, 2 and 4.
    int offset = 0;
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      EXPECT_EQ(key.PrefixParts[i].Field.FieldNo, c.parts[i].first) << c.what;
      EXPECT_EQ(key.PrefixParts[i].Length, c.parts[i].second) << c.what;
      EXPECT_EQ(key.PrefixParts[i].Offset, offset) << c.what;
      offset += c.parts[i].second;
    }
  }
  // The small layout has no prefixes at all.
  EXPECT_TRUE(MakeIndexKey(MakeDef(29, {{'I', 4}}, {{{0}}}), 0).PrefixParts.empty());
}

TEST(IndexKeyPrefix, ContentOfParts) {
  TTableDef def = MakeDef(30, {{'I', 4}, {'D', 8}}, {{{0, 1}}});
  MemRecords m(def);
  TIndexKey key = MakeIndexKey(def, 0);
  auto r = m.Blank();
  m.SetInt(r, 0, 5);
  m.SetDouble(r, 1, 0.0);
  TKeyPrefix p = BuildKeyPrefix(key, r);
  // Inverting the top bit makes unsigned order follow signed order: 5 becomes 0x80000005 and -1
  // becomes 0x7FFFFFFF, which is smaller, as it should be.
  EXPECT_EQ(platform::LoadU32(p.data()), 0x80000005u);  // top bit inverted
  // The double's part starts at byte 4 with its low byte first, so byte 11 holds the sign bit.
  // Inverted, it is 0x80 for 0.0, whereas a null part is all zero bytes.
  EXPECT_EQ(p[4 + 7], 0x80);                             // a zero double differs from null
  m.SetInt(r, 0, -1);
  m.SetNull(r, 1);
  p = BuildKeyPrefix(key, r);
  EXPECT_EQ(platform::LoadU32(p.data()), 0x7FFFFFFFu);
  for (int i = 4; i < 12; ++i) EXPECT_EQ(p[i], 0) << i;
}

// Boolean and Real parts keep null apart from every value (false and 0.0 included).
TEST(IndexKeyPrefix, BooleanAndRealNullDiffersFromValues) {
  TTableDef def = MakeDef(30, {{'B', 2}, {'R', 6}}, {{{0, 1}}});
  MemRecords m(def);
  TIndexKey key = MakeIndexKey(def, 0);
  ASSERT_EQ(key.PrefixParts.size(), 2u);
  // The two images differ only in their status bytes, since the data of both is zero. The parts
  // can differ only if the status finds its way into the prefix.
  auto nul = m.Blank();
  auto zero = m.Blank();
  zero[0] = zero[1] = 1;  // false, 0.0 (all data bytes zero)
  TKeyPrefix pn = BuildKeyPrefix(key, nul), pz = BuildKeyPrefix(key, zero);
  EXPECT_NE(std::vector<std::uint8_t>(pn.begin(), pn.begin() + 2), std::vector<std::uint8_t>(pz.begin(), pz.begin() + 2));
  EXPECT_NE(std::vector<std::uint8_t>(pn.begin() + 2, pn.begin() + 8), std::vector<std::uint8_t>(pz.begin() + 2, pz.begin() + 8));
  // The prefix alone orders the null record below the present ones.
  EXPECT_GT(ComparePrefix(key, zero, pn), 0);
  EXPECT_LT(ComparePrefix(key, nul, pz), 0);
}

// Many values per type, every key direction and case rule: whenever the prefix decides, it
// agrees with the full comparison; search images with the upper sentinel included.
TEST(IndexKeyPrefix, NeverContradictsFullComparison) {
  // The fixed seed makes each run draw the same images, so a reported trial number can be
  // reproduced.
  std::mt19937 rng(20080901);
  // By the layout rules, three strings of 5 give parts of 5, 5 and 2, so the last one is cut,
  // while two 8-byte numbers leave only the first in the prefix and the second to the full
  // comparison.
  const std::vector<std::vector<FieldShape>> layouts = {
      {{'I', 4}, {'S', 6}, {'A', 4}},
      {{'S', 31}, {'I', 4}},
      {{'B', 2}, {'R', 6}, {'I', 4}},
      {{'D', 8}, {'B', 2}, {'S', 10}},
      {{'C', 8}, {'F', 8}},
      {{'S', 5}, {'S', 5}, {'S', 5}},
  };
  const std::vector<std::int32_t> ints = {INT32_MIN, INT32_MIN + 1, -7, -1, 0, 1, 7, INT32_MAX};
  // -0.0 and 0.0 have different bits but compare equal, so a prefix that ranked them would
  // contradict the full comparison.
  const std::vector<double> dbls = {-1e300, -2.5, -0.0, 0.0, 1e-300, 2.5, 3.0};
  // A Real48 reaches only about 1.7e38, hence 1e30 as the extreme here instead of 1e300.
  const std::vector<double> reals = {-1e30, -2.5, -0.0, 0.1, 2.5, 3.0, 1e30};
  const std::vector<std::string> strs = {"", "a", "A", "ab", "aB", "abc", "abcd", "abcde", "b", "\xE9t\xE9", "ZZ", "zz"};
  int decided = 0;
  for (const auto& fields : layouts) {
    for (std::uint32_t flags : {0u, ixDescending, ixCaseInsensitive, ixDescending | ixCaseInsensitive}) {
      std::vector<int> keyFields;
      for (int i = 0; i < int(fields.size()); ++i) keyFields.push_back(i);
      TTableDef def = MakeDef(30, fields, {{keyFields, flags}});
      MemRecords m(def);
      TIndexKey key = MakeIndexKey(def, 0);
      // About one field in ten stays null. Another tenth gets the upper sentinel, but only in
      // search images; for stored images that draw falls through to an ordinary value.
      auto randomImage = [&](bool allowHigh) {
        auto r = m.Blank();
        for (int f = 0; f < int(fields.size()); ++f) {
          int pick = int(rng() % 10);
          if (pick == 0) continue;  // null
          if (pick == 1 && allowHigh) {
            r[f] = kStatusHigh;
            continue;
          }
          switch (fields[f].Type) {
            case 'I':
            case 'A':
              m.SetInt(r, f, ints[rng() % ints.size()]);
              break;
            case 'C':
            case 'D':
            case 'F':
              m.SetDouble(r, f, dbls[rng() % dbls.size()]);
              break;
            case 'B':
              r[f] = 1;
              r[def.Fields[f].Offset] = std::uint8_t(rng() % 3);
              r[def.Fields[f].Offset + 1] = std::uint8_t(rng() % 2);
              break;
            case 'R':
              r[f] = 1;
              platform::DoubleToReal48(reals[rng() % reals.size()], &r[def.Fields[f].Offset]);
              // A Real48 whose first byte, the exponent, is 0 counts as zero whatever its other
              // bytes hold, so the prefix must not rank it by the leftover fraction.
              if (rng() % 5 == 0) {  // a zero with a stray fraction
                r[def.Fields[f].Offset] = 0;
                r[def.Fields[f].Offset + 3] = 0x55;
              }
              break;
            case 'S':
              m.SetString(r, f, strs[rng() % strs.size()]);
              break;
          }
        }
        return r;
      };
      for (int trial = 0; trial < 1500; ++trial) {
        auto search = randomImage(true);
        auto stored = randomImage(false);
        const int full = Sgn(CompareKeys(key, search, stored));
        // A result of 0 means that the prefix leaves the order open, not that the keys are equal,
        // so only nonzero results are held against the full comparison.
        const int pre = Sgn(ComparePrefix(key, search, BuildKeyPrefix(key, stored)));
        if (pre != 0) {
          // Counting the decided pairs keeps a prefix comparison that always answers 0 from
          // passing.
          ++decided;
          ASSERT_EQ(pre, full) << "layout " << fields.size() << " flags " << flags << " trial " << trial;
        }
      }
    }
  }
  // The prefix must also be useful: most random pairs are settled without a record read.
  EXPECT_GT(decided, 6 * 4 * 1500 / 2);
}

}  // namespace
}  // namespace flat
