/*
 * Builds index files in memory with KvtWriteIndexFile, alters bytes or the length, and reads them
 * back with KvtReadIndexFile. Stored holds the definitions and record arrays that go in, and
 * Sample supplies three indexes to work on. The reader's answer has three states: Intact gives
 * definitions and arrays, NoArrays definitions only, Damaged neither. Offsets are computed by
 * hand, so a change of the file layout must be made here too.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tables/KvtIndexFile.h"
#include "tests/tables/indexes/IndexTestSupport.h"

namespace kvt::test {
namespace {

using namespace platform;

// The damage cases rely on these positions: the memo at 1 cannot be a segment, and 4 is the first
// number past the last field.
std::vector<FieldDef> Fields() {
  return {{"Title", ftString, 40}, {"Text", ftMemo}, {"Datum", ftDateTime}, {"Zahl", ftInteger}};
}

// Direction alternates and only the first segment ignores case, so three segments carry the
// patterns yes, no, yes and yes, no, no; bits swapped on the way through the file show up.
IndexHeaderType Def(std::string name, std::vector<std::int32_t> segments, std::uint8_t options) {
  IndexHeaderType d;
  d.Name = std::move(name);
  d.Segments = std::move(segments);
  for (std::size_t i = 0; i < d.Segments.size(); ++i) d.SetBits(i, i % 2 == 0, i == 0);
  d.Options = options;
  d.CaseInsensitive = options & ixCaseInsensitive;
  d.Descending = options & ixDescending;
  return d;
}

struct Stored {
  std::vector<IndexHeaderType> defs;
  std::vector<std::vector<std::int32_t>> arrays;
  std::string Bytes(const TKvtIndexLayout& layout, std::int32_t counter, std::int32_t records) const {
    std::vector<const IndexHeaderType*> d;
    std::vector<const std::vector<std::int32_t>*> a;
    for (const auto& x : defs) d.push_back(&x);
    for (const auto& x : arrays) a.push_back(&x);
    return KvtWriteIndexFile(counter, layout, d, a, records);
  }
};

// The reader gets no table records, so the arrays need only be permutations of 0 to 2 and follow
// no real sort order.
Stored Sample() {
  return {{Def("@id", {kRecordIdSegment}, ixUnique), Def("@@Title", {0}, ixCaseInsensitive),
           Def("ByDateTitle", {2, 0, 3}, ixDescending | ixUnique)},
          {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}}};
}

// Names take 21 bytes up to version 4.499 and 256 after it; Options exist from 2.2 on.
TEST(IndexFile, RoundTripInEveryNameWidth) {
  struct Case {
    double version;
    std::size_t nameSlot;
    bool options;
  } cases[] = {{4.5, 256, true}, {4.0, 21, true}, {2.5, 21, true}, {2.199, 21, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    MemoryTable t(Fields(), c.version);
    const Stored s = Sample();
    const std::string bytes = s.Bytes(t.IndexLayout(), 77, 3);
    std::size_t defBytes = 0;
    // A definition is the name slot, a 4-byte segment count, 4 bytes a segment, two bit sets
    // rounded up to whole bytes, two more bytes and, where stored, Options. In 4.5 the sample
    // gives 269 + 269 + 277 = 815 bytes, in 2.199 33 + 33 + 41 = 107.
    for (const auto& d : s.defs) defBytes += c.nameSlot + 4 + 4 * d.Segments.size() + 2 * ((d.Segments.size() + 7) / 8) + 2 + (c.options ? 1 : 0);
    ASSERT_EQ(bytes.size(), kIndexFileHeaderSize + defBytes + 3 * 3 * 4);
    EXPECT_EQ(LoadI32(bytes.data()), 77);
    EXPECT_EQ(LoadI32(bytes.data() + 4), 3);
    EXPECT_EQ(LoadF64(bytes.data() + 8), c.version);
    EXPECT_EQ(LoadShortString(bytes.data() + 16, c.nameSlot), "@id");

    const TKvtIndexFileRead r = KvtReadIndexFile(AsBytes(bytes), t.IndexLayout(), 3, 77);
    ASSERT_EQ(r.Status, TKvtIndexFileStatus::Intact);
    ASSERT_EQ(r.Definitions.size(), s.defs.size());
    for (std::size_t i = 0; i < s.defs.size(); ++i) {
      IndexHeaderType expected = s.defs[i];
      // Without a stored Options byte the reader returns 0 there, while CaseInsensitive and
      // Descending are still expected back.
      if (!c.options) expected.Options = 0;
      EXPECT_EQ(r.Definitions[i], expected) << i;
    }
    EXPECT_EQ(r.Arrays, s.arrays);
    EXPECT_EQ(r.SystemNamesRead, 2);
  }
}

TEST(IndexFile, EmptyTableHasHeaderAndDefinitionsOnly) {
  MemoryTable t(Fields());
  const Stored s = Sample();
  const std::string bytes = s.Bytes(t.IndexLayout(), 5, 0);
  const std::string withRecords = s.Bytes(t.IndexLayout(), 5, 3);
  EXPECT_EQ(bytes.size() + 3 * 3 * 4, withRecords.size());
  const TKvtIndexFileRead r = KvtReadIndexFile(AsBytes(bytes), t.IndexLayout(), 0, 9);
  EXPECT_EQ(r.Status, TKvtIndexFileStatus::Intact);  // counters do not matter without records
  EXPECT_EQ(r.Definitions.size(), 3u);
}

// Each case damages a good file in one way.
TEST(IndexFile, DamageIsReportedNeverRaised) {
  MemoryTable t(Fields());
  const TKvtIndexLayout& layout = t.IndexLayout();
  const std::string good = Sample().Bytes(layout, 7, 3);
  // The segment count sits at 16 + 256 = 272 and the only segment at 276, so cutting the file at
  // seg0 + 6 = 278 ends it in the middle of that segment number.
  const std::size_t def0 = 16, seg0 = def0 + 256;  // first definition: name, then SegmentCount
  using Edit = std::function<void(std::string&)>;
  // Edits of the last four bytes hit the final entry of the array {1, 2, 0} and make it {1, 2, 3},
  // {1, 2, -1} or {1, 2, 2}, which no longer lists records 0 to 2 once apiece. That costs only the
  // arrays; a fault in the header or a definition costs the whole file.
  struct Case {
    const char* what;
    Edit edit;
    TKvtIndexFileStatus status;
    std::int32_t counter = 7;
  } cases[] = {
      {"shorter than the header", [](std::string& b) { b.resize(15); }, TKvtIndexFileStatus::Damaged},
      {"no indexes", [](std::string& b) { StoreI32(b.data() + 4, 0); }, TKvtIndexFileStatus::Damaged},
      {"negative count", [](std::string& b) { StoreI32(b.data() + 4, -3); }, TKvtIndexFileStatus::Damaged},
      {"more indexes than stored", [](std::string& b) { StoreI32(b.data() + 4, 1000); }, TKvtIndexFileStatus::Damaged},
      {"empty name", [&](std::string& b) { b[def0] = 0; }, TKvtIndexFileStatus::Damaged},
      {"no segments", [&](std::string& b) { StoreI32(b.data() + seg0, 0); }, TKvtIndexFileStatus::Damaged},
      {"too many segments", [&](std::string& b) { StoreI32(b.data() + seg0, 5 * 5 * 10 + 1); }, TKvtIndexFileStatus::Damaged},
      {"segment beyond the fields", [&](std::string& b) { StoreI32(b.data() + seg0 + 4, 4); }, TKvtIndexFileStatus::Damaged},
      {"segment on a memo", [&](std::string& b) { StoreI32(b.data() + seg0 + 4, 1); }, TKvtIndexFileStatus::Damaged},
      {"segment below the id", [&](std::string& b) { StoreI32(b.data() + seg0 + 4, -2); }, TKvtIndexFileStatus::Damaged},
      {"cut inside a definition", [&](std::string& b) { b.resize(seg0 + 6); }, TKvtIndexFileStatus::Damaged},
      {"another version", [](std::string& b) { StoreF64(b.data() + 8, 4.0); }, TKvtIndexFileStatus::Damaged},
      {"stale counter", [](std::string&) {}, TKvtIndexFileStatus::NoArrays, 8},
      {"arrays cut", [](std::string& b) { b.resize(b.size() - 1); }, TKvtIndexFileStatus::NoArrays},
      {"record outside the table", [](std::string& b) { StoreI32(b.data() + b.size() - 4, 3); }, TKvtIndexFileStatus::NoArrays},
      {"negative record", [](std::string& b) { StoreI32(b.data() + b.size() - 4, -1); }, TKvtIndexFileStatus::NoArrays},
      {"record twice", [](std::string& b) { StoreI32(b.data() + b.size() - 4, LoadI32(b.data() + b.size() - 8)); }, TKvtIndexFileStatus::NoArrays},
      {"trailing bytes", [](std::string& b) { b += "xyz"; }, TKvtIndexFileStatus::Intact},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    c.edit(bytes);
    const TKvtIndexFileRead r = KvtReadIndexFile(AsBytes(bytes), layout, 3, c.counter);
    EXPECT_EQ(r.Status, c.status);
    // A damaged file must not hand out definitions read before the fault; one with unusable arrays
    // keeps its three, from which the arrays can be sorted again.
    if (r.Status == TKvtIndexFileStatus::Damaged) EXPECT_TRUE(r.Definitions.empty());
    if (r.Status != TKvtIndexFileStatus::Intact) EXPECT_TRUE(r.Arrays.empty());
    if (r.Status != TKvtIndexFileStatus::Damaged) EXPECT_EQ(r.Definitions.size(), 3u);
  }
}

// The system names read before the damage decide whether automatic indexes come back.
// Temporary indexes are never stored: a definition under such a name goes, with its array.
TEST(IndexFile, TemporaryNamesAreDropped) {
  MemoryTable t(Fields());
  Stored s = Sample();
  s.defs[1].Name = "$_IDX_12";
  const std::string bytes = s.Bytes(t.IndexLayout(), 7, 3);
  TKvtIndexFileRead r = KvtReadIndexFile(AsBytes(bytes), t.IndexLayout(), 3, 7);
  ASSERT_EQ(r.Status, TKvtIndexFileStatus::Intact);
  ASSERT_EQ(r.Definitions.size(), 2u);
  EXPECT_EQ(r.Definitions[1].Name, "ByDateTitle");
  // The dropped definition's array has to be skipped with it, or ByDateTitle would receive the
  // order stored for the temporary index.
  EXPECT_EQ(r.Arrays, (std::vector<std::vector<std::int32_t>>{s.arrays[0], s.arrays[2]}));
  // With its one definition dropped nothing is left, and a file without a usable index counts as
  // damaged.
  Stored only{{s.defs[1]}, {s.arrays[1]}};
  r = KvtReadIndexFile(AsBytes(only.Bytes(t.IndexLayout(), 7, 3)), t.IndexLayout(), 3, 7);
  EXPECT_EQ(r.Status, TKvtIndexFileStatus::Damaged);
}

TEST(IndexFile, SystemNamesAreCountedUpToTheDamage) {
  MemoryTable t(Fields());
  std::string bytes = Sample().Bytes(t.IndexLayout(), 7, 3);
  const std::size_t def2 = 16 + (256 + 4 + 4 + 2 + 3) * 2;
  bytes[def2] = 0;
  EXPECT_EQ(KvtReadIndexFile(AsBytes(bytes), t.IndexLayout(), 3, 7).SystemNamesRead, 2);
  // One-segment definitions take 269 bytes, so this is byte 285. Reading stops here and only @id
  // has been counted.
  bytes[16 + 256 + 4 + 4 + 2 + 3] = 0;  // the second name
  EXPECT_EQ(KvtReadIndexFile(AsBytes(bytes), t.IndexLayout(), 3, 7).SystemNamesRead, 1);
}

}  // namespace
}  // namespace kvt::test
