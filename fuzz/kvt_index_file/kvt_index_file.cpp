// Opens a table's indexes from fuzzed T.idx bytes, then appends, changes and deletes records:
// whatever the file holds, every index must hold each record once, be in order once rebuilt,
// and a file written back must read as current.
//
// Input: one byte (bit 0: format 4.0 instead of 4.5; bits 1-3: record count 0..7; bit 4: the
// table is read-only), then the bytes of T.idx.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "container/files/MemoryFile.h"
#include "platform/Exception.h"
#include "tables/KvtIndexFile.h"
#include "tables/KvtIndexSet.h"
#include "tables/KvtRecordLayout.h"

namespace {

using namespace kvt;

class Table : public TKvtIndexHost {
 public:
  Table(double version, int records) : file_(nullptr, "T.idx") {
    header_.Version = version;
    header_.IdFieldName = "Nr";
    fields_ = {{"Title", platform::ftString, 13, false}, {"Text", platform::ftMemo, 0, false},
               {"Zahl", platform::ftInteger, 4, false},  {"Datum", platform::ftDateTime, 8, false},
               {"Wide", platform::ftWideString, 12, false}, {"Flag", platform::ftBoolean, 2, false}};
    header_.FieldCount = std::int32_t(fields_.size());
    layout_ = RecordLayout::Compute(header_, fields_);
    indexLayout_ = KvtIndexLayoutOf(header_, fields_, layout_);
    file_.Open(true);
    for (int i = 0; i < records; ++i) records_.push_back(Make(i));
    header_.ChangeCounter = 7;
  }
  std::vector<std::uint8_t> Make(int i) {
    std::vector<std::uint8_t> r(std::size_t(layout_.RecordSize()));
    InitNewRecord(r, layout_, header_.LastAutoIncValue++);
    static const char* titles[] = {"alpha", "Beta", "beta", "", "\xE4rger"};
    const char* t = titles[i % 5];
    std::memcpy(r.data() + layout_.Field(0).offset, t, std::strlen(t));
    SetFieldNull(r.data(), layout_, 0, *t == 0);
    platform::StoreI32(r.data() + layout_.Field(2).offset, (i * 7) % 5 - 2);
    SetFieldNull(r.data(), layout_, 2, i % 4 == 3);
    platform::StoreF64(r.data() + layout_.Field(3).offset, 6.3e13 + double(i % 3) * 1e7);
    SetFieldNull(r.data(), layout_, 3, false);
    platform::StoreU16(r.data() + layout_.Field(4).offset, std::uint16_t('a' + i % 3));
    SetFieldNull(r.data(), layout_, 4, false);
    SetFieldNull(r.data(), layout_, 5, false);
    r[std::size_t(layout_.Field(5).offset)] = std::uint8_t(i % 2);
    return r;
  }
  const TKvtIndexLayout& IndexLayout() const override { return indexLayout_; }
  std::int32_t ChangeCounter() const override { return header_.ChangeCounter; }
  std::int32_t SourceRecordCount() const override { return std::int32_t(records_.size()); }
  const std::uint8_t* RecordPointer(std::int32_t n) override {
    if (n < 0 || std::size_t(n) >= records_.size()) std::abort();  // the indexes asked for no such record
    return records_[std::size_t(n)].data();
  }
  void LockRecordPage(std::int32_t) override {}
  void UnlockRecordPage(std::int32_t) override {}
  ksfs::TAbstractFile& IndexFile() override { return file_; }
  bool ReadOnly() const override { return readOnly; }
  bool TableOpen() const override { return true; }

  std::vector<std::vector<std::uint8_t>> records_;
  TableHeader header_;
  bool readOnly = false;

 private:
  std::vector<FieldHeader> fields_;
  RecordLayout layout_;
  TKvtIndexLayout indexLayout_;
  ksfs::TMemoryFile file_;
};

// Arrays of a current file are taken as stored, so only after a rebuild is their order checked.
void Check(Table& t, TKvtIndexSet& set, bool ordered) {
  if (set.Count() < 1) std::abort();
  for (std::int32_t i = 0; i < set.Count(); ++i) {
    set.BuildIndex(i, TKvtBuildCaller::Silent);
    const auto& r = set.Index(i).Records;
    if (r.size() != t.records_.size()) std::abort();
    std::vector<std::int32_t> s(r);
    std::sort(s.begin(), s.end());
    for (std::size_t k = 0; k < s.size(); ++k)
      if (s[k] != std::int32_t(k)) std::abort();
    for (std::size_t k = 1; ordered && k < r.size(); ++k)
      if (set.CompareImages(i, t.records_[std::size_t(r[k - 1])].data(), t.records_[std::size_t(r[k])].data()) > 0)
        std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const TKvtCollation collation("C");
  Table t(data[0] & 1 ? 4.0 : 4.5, (data[0] >> 1) & 7);
  t.readOnly = data[0] & 16;
  t.IndexFile().WriteBuffer(data + 1, std::int32_t(size - 1));
  TKvtIndexSet set(t, collation);
  set.LoadIndexFile();  // never raises: a damaged file is replaced
  Check(t, set, false);
  if (t.readOnly) return 0;

  // Changes never lose a record; a rebuild orders every index; a file written back reads as current.
  std::uint32_t tick = 0;
  set.SetTickSource([&] { return tick += 2000; });
  const std::int32_t current = set.Count() - 1;
  auto image = t.Make(int(size));
  ++t.header_.ChangeCounter;
  set.InsertIntoIndexes(image.data(), t.SourceRecordCount(), current);
  t.records_.push_back(image);
  auto changed = t.Make(int(size) + 1);
  std::memcpy(changed.data() + t.IndexLayout().RecordIdOffset(), image.data() + t.IndexLayout().RecordIdOffset(), 4);
  ++t.header_.ChangeCounter;
  set.RepositionInIndexes(t.records_[0].data(), changed.data(), 0, current);
  t.records_[0] = changed;
  Check(t, set, false);
  ++t.header_.ChangeCounter;
  set.RemoveFromIndexes(0, current);
  t.records_[0] = t.records_.back();
  t.records_.pop_back();
  Check(t, set, false);
  set.RebuildAllIndexes();
  Check(t, set, true);

  set.SaveIndexFile();
  const std::int64_t n = t.IndexFile().Size();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
  t.IndexFile().SetPosition(0);
  t.IndexFile().ReadBuffer(bytes.data(), std::int32_t(n));
  const TKvtIndexFileRead back = KvtReadIndexFile(bytes, t.IndexLayout(), t.SourceRecordCount(), t.ChangeCounter());
  if (back.Status != TKvtIndexFileStatus::Intact || std::int32_t(back.Definitions.size()) != set.Count()) std::abort();
  return 0;
}
