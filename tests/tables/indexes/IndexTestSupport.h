// A table in memory for the index tests: records as plain images, T.idx as a memory file, and
// the record changes done the way the data manager does them (indexes first, then the record).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "container/files/MemoryFile.h"
#include "platform/Bytes.h"
#include "tables/KvtIndexSet.h"
#include "tables/KvtRecordLayout.h"
#include "tables/KvtTableFormat.h"

namespace kvt::test {

// Views the string's own characters, so an embedded zero byte counts towards the length.
inline platform::Bytes AsBytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// One column of the table. Types of fixed size leave declared at 0; both values go to
// StoredSizeOf, which gives the slot its size.
struct FieldDef {
  std::string name;
  platform::TFieldType type;
  std::int32_t declared = 0;  // strings: characters
};

class MemoryTable : public TKvtIndexHost {
 public:
  // The order matters: the record layout is computed from the finished header and field list, and
  // the index layout from all three. A field added later would be missing from both.
  explicit MemoryTable(std::vector<FieldDef> defs, double version = kCurrentVersion, std::string idName = "id")
      : idxFile_(nullptr, "T.idx") {
    header_.Version = version;
    header_.IdFieldName = idName;
    for (const auto& d : defs) fields_.push_back({d.name, std::uint8_t(d.type), StoredSizeOf(d.type, d.declared), false});
    header_.FieldCount = std::int32_t(fields_.size());
    layout_ = RecordLayout::Compute(header_, fields_);
    indexLayout_ = KvtIndexLayoutOf(header_, fields_, layout_);
    idxFile_.Open(true);
  }

  // TKvtIndexHost
  const TKvtIndexLayout& IndexLayout() const override { return indexLayout_; }
  std::int32_t ChangeCounter() const override { return header_.ChangeCounter; }
  std::int32_t SourceRecordCount() const override { return std::int32_t(records_.size()); }
  // Counts the call before checking the range, so a refused fetch counts too. The pointer leads
  // into the record's own buffer and must not be kept across a Change or Delete of that record.
  const std::uint8_t* RecordPointer(std::int32_t n) override {
    ++fetches;
    if (n < 0 || std::size_t(n) >= records_.size()) throw Exception("record out of range");
    return records_[std::size_t(n)].data();
  }
  void LockRecordPage(std::int32_t n) override { ++locks[n]; }
  // Counts are kept per record number, starting from 0 for a number not seen before. Only an
  // unlock too many is reported here; a test that wants to find a lock left over has to look at
  // locks itself.
  void UnlockRecordPage(std::int32_t n) override {
    if (--locks[n] < 0) ADD_FAILURE() << "unlock without lock of " << n;
  }
  ksfs::TAbstractFile& IndexFile() override { return idxFile_; }
  bool ReadOnly() const override { return readOnly; }
  bool TableOpen() const override { return open; }

  // Record images
  std::vector<std::uint8_t> NewRecord() {
    std::vector<std::uint8_t> r(std::size_t(layout_.RecordSize()));
    InitNewRecord(r, layout_, header_.LastAutoIncValue);
    return r;
  }
  void SetString(std::vector<std::uint8_t>& r, int f, std::string_view s) {
    auto slot = FieldBytes(r.data(), layout_, f);
    // The size passed leaves out the slot's last byte. An empty text also sets the null flag, so
    // S("") in a test means a null field.
    platform::StoreZString(slot.data(), slot.size() - 1, s);
    SetFieldNull(r.data(), layout_, f, s.empty());
  }
  void SetWide(std::vector<std::uint8_t>& r, int f, std::u16string_view s) {
    auto slot = FieldBytes(r.data(), layout_, f);
    std::fill(slot.begin(), slot.end(), 0);
    // The bound keeps the last unit zero as terminator: a slot of 22 bytes takes units 0 to 9,
    // because 2 * 10 + 2 is no longer below 22. Longer texts are cut.
    for (std::size_t i = 0; i < s.size() && 2 * i + 2 < slot.size(); ++i) platform::StoreU16(slot.data() + 2 * i, s[i]);
    SetFieldNull(r.data(), layout_, f, s.empty());
  }
  template <typename T>
  void SetValue(std::vector<std::uint8_t>& r, int f, T v) {
    // Copies sizeof v bytes with no look at the slot's size, so T has to be the field's stored
    // type, such as std::int16_t for a smallint. A wider T would write into what follows the slot.
    std::memcpy(FieldBytes(r.data(), layout_, f).data(), &v, sizeof v);
    SetFieldNull(r.data(), layout_, f, false);
  }
  void SetNull(std::vector<std::uint8_t>& r, int f) { SetFieldNull(r.data(), layout_, f, true); }
  std::int32_t Id(const std::vector<std::uint8_t>& r) const { return GetRecordId(r.data(), layout_); }
  const std::vector<std::uint8_t>& Record(std::int32_t n) const { return records_[std::size_t(n)]; }

  // The data manager's record operations, in its order.
  std::int32_t Append(TKvtIndexSet& set, std::vector<std::uint8_t> r, std::int32_t current = -1) {
    // The new record's number is the count before it is added. While the indexes are updated the
    // record is not in the table yet, so RecordPointer(n) would throw; the set gets the image
    // itself instead.
    const std::int32_t n = std::int32_t(records_.size());
    ++header_.ChangeCounter;
    // An id below the highest one so far leaves the value alone, so it never goes back.
    header_.LastAutoIncValue = std::max(header_.LastAutoIncValue, Id(r));
    const std::int32_t at = set.InsertIntoIndexes(r.data(), n, current);
    records_.push_back(std::move(r));
    return at;
  }
  std::int32_t Change(TKvtIndexSet& set, std::int32_t n, std::vector<std::uint8_t> r, std::int32_t current = -1) {
    ++header_.ChangeCounter;
    // The old image is still in the table here and the new one is passed beside it. Storing the
    // new record first would lose the old keys the call is given.
    const std::int32_t at = set.RepositionInIndexes(records_[std::size_t(n)].data(), r.data(), n, current);
    records_[std::size_t(n)] = std::move(r);
    return at;
  }
  std::int32_t Delete(TKvtIndexSet& set, std::int32_t n, std::int32_t current = -1) {
    ++header_.ChangeCounter;
    // The set is told while record n and the last record are both still in place, so their keys
    // can still be read.
    const std::int32_t at = set.RemoveFromIndexes(n, current);
    // The last record fills the gap and takes number n. With five records, deleting 1 turns record
    // 4 into record 1, and the indexes must then hold 0 to 3. Deleting the last record needs no
    // move.
    if (std::size_t(n) + 1 < records_.size()) records_[std::size_t(n)] = records_.back();
    records_.pop_back();
    return at;
  }
  // Moves the counter on without touching a record or an index, which makes it differ from any
  // value noted before.
  void BumpChangeCounter() { ++header_.ChangeCounter; }

  // T.idx as bytes
  std::string IndexBytes() {
    std::string s(std::size_t(idxFile_.Size()), '\0');
    idxFile_.SetPosition(0);
    idxFile_.ReadBuffer(s.data(), std::int32_t(s.size()));
    return s;
  }
  void SetIndexBytes(std::string_view s) {
    // Emptied first, so that a shorter image leaves no tail of the earlier contents behind.
    idxFile_.SetSize(0);
    idxFile_.SetPosition(0);
    idxFile_.WriteBuffer(s.data(), std::int32_t(s.size()));
  }

  bool readOnly = false;
  bool open = true;
  std::int64_t fetches = 0;
  std::map<std::int32_t, int> locks;

 private:
  TableHeader header_;
  std::vector<FieldHeader> fields_;
  RecordLayout layout_;
  TKvtIndexLayout indexLayout_;
  std::vector<std::vector<std::uint8_t>> records_;
  ksfs::TMemoryFile idxFile_;
};

// Every built index holds each record once, in an order its comparison agrees with.
inline void ExpectIndexesValid(MemoryTable& t, TKvtIndexSet& set) {
  for (std::int32_t i = 0; i < set.Count(); ++i) {
    const TKvtIndex& index = set.Index(i);
    if (!index.Built) continue;
    const auto& r = index.Records;
    // A failed ASSERT leaves only this helper; the calling test goes on. The count is checked
    // first because the steps below use the entries as record numbers.
    ASSERT_EQ(std::int32_t(r.size()), t.SourceRecordCount()) << index.Header.Name;
    std::vector<std::int32_t> sorted(r);
    std::sort(sorted.begin(), sorted.end());
    // After sorting, entry k must be k, which rules out gaps, duplicates and numbers out of range
    // at once: {0, 2, 2} fails at k = 1.
    for (std::size_t k = 0; k < sorted.size(); ++k) ASSERT_EQ(sorted[k], std::int32_t(k)) << index.Header.Name;
    // Neighbours may compare equal, so the order among equal keys is not checked here.
    for (std::size_t k = 1; k < r.size(); ++k)
      ASSERT_LE(set.CompareImages(i, t.Record(r[k - 1]).data(), t.Record(r[k]).data()), 0)
          << index.Header.Name << " at " << k;
  }
}

}  // namespace kvt::test
