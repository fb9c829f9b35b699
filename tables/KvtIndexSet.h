// The indexes of one open table: definitions and sorted arrays of physical record numbers, held
// whole in memory from the table's opening to its closing and shared by every dataset on it.
//
// The data manager owns one TKvtIndexSet and forwards its index operations to it; the set
// reaches records, counts and T.idx only through the TKvtIndexHost the data manager implements.
// Messages name TKorvelDataManager because that is the object the caller sees.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "tables/KvtBuildIndex.h"
#include "tables/KvtIndexDefs.h"
#include "tables/KvtIndexHost.h"
#include "tables/KvtIndexKey.h"

namespace kvt {

// Deferred maintenance: in tables of at most kMaintainAllBelow records, a burst of changes less
// than kBurstInterval ms apart maintains every index only for its first kBurstLimit changes.
constexpr std::int32_t kMaintainAllBelow = 10;
constexpr std::uint32_t kBurstInterval = 1000;
constexpr std::int32_t kBurstLimit = 100;

// The beginning of a record's first key segment as two numbers that order as the segment does
// wherever the pairs differ (see TKvtIndexSet::Head).
struct TKvtHead {
  std::uint64_t High = 0;
  std::uint64_t Low = 0;
  friend bool operator==(const TKvtHead&, const TKvtHead&) = default;
  friend bool operator<(const TKvtHead& a, const TKvtHead& b) {
    return a.High != b.High ? a.High < b.High : a.Low < b.Low;
  }
};

struct TKvtIndex {
  IndexHeaderType Header;
  // Every record once, in key order while Built. Appends that land inside it wait in Inserts
  // (see below) and are merged in before anyone else reads it: TKvtIndexSet::Index merges.
  std::vector<std::int32_t> Records;
  // Entries inserted since the last merge, by position in the whole sequence (Records with
  // these in place): (position, physRecNo). Shifting a few of them is far cheaper than
  // shifting the array on every append to a large table.
  std::vector<std::pair<std::int32_t, std::int32_t>> Inserts;
  bool Built = false;
  TKvtKeyPlan Plan;  // over whole record images
  // Per physical record, the beginning of its first key segment (see TKvtIndexSet::Head):
  // searches settle most probes on it without reaching the record. Kept by the index set while
  // HeadsValid; made on the first search after a build.
  std::vector<TKvtHead> Heads;
  bool HeadsValid = false;
};

class TKvtIndexSet {
 public:
  explicit TKvtIndexSet(TKvtIndexHost& host, const TKvtCollation& collation = KvtCollation());
  TKvtIndexSet(const TKvtIndexSet&) = delete;
  TKvtIndexSet& operator=(const TKvtIndexSet&) = delete;

  // Progress of builds asked for by one caller; nullptr reports nothing.
  void SetProgress(TKvtIndexProgress* progress) { progress_ = progress; }
  // The millisecond tick that times bursts of changes (the system tick count by default).
  void SetTickSource(std::function<std::uint32_t()> tick) { tick_ = std::move(tick); }

  std::int32_t Count() const { return std::int32_t(indexes_.size()); }
  // The collation the string keys of every index are ordered by.
  const TKvtCollation& Collation() const { return collation_; }
  // The index with its array whole (inserts waiting are merged first).
  const TKvtIndex& Index(std::int32_t pos) const {
    TKvtIndex& index = *indexes_.at(std::size_t(pos));
    MergeInserts(index);
    return index;
  }
  // Position of the index of that name (without regard to case), or -1.
  std::int32_t IndexPosition(std::string_view name) const;
  bool IndexExists(std::string_view name) const { return IndexPosition(name) >= 0; }
  // The ChangeCounter that T.idx holds (as read or last written).
  std::int32_t IndexFileChangeCounter() const { return fileChangeCounter_; }

  // Field lists are field names separated by ";". Adds the index, builds it at once (reporting
  // progress when asked) and, unless keepFile, rewrites T.idx.
  void InternalAddIndex(std::string_view name, std::string_view fields, std::string_view caseInsensitiveFields,
                        std::string_view descendingFields, std::uint8_t options, bool keepFile,
                        TKvtBuildCaller caller = TKvtBuildCaller::OnDemand);
  // Removes the index and answers the position it had; unless keepFile, rewrites T.idx.
  std::int32_t DeleteIndex(std::string_view name, bool keepFile);
  // Adds an index under a new "$_IDX_" name, never written to T.idx; answers the name.
  AnsiString CreateTemporaryIndex(std::string_view fields, std::string_view caseInsensitiveFields,
                                  std::string_view descendingFields);
  // "@" + IdFieldName over the record id, then with autoIndexes "@@" + name (string fields) and
  // "@" + name for every field that can be indexed. T.idx is not written.
  void CreateSystemIndexes(bool autoIndexes);

  void BuildIndex(std::int32_t pos, TKvtBuildCaller caller);
  void RebuildAllIndexes();
  // Reads T.idx when the table opens; a damaged, stale or foreign file is replaced as needed.
  void LoadIndexFile();
  void SaveIndexFile();
  // Drops every definition and array (the table closes).
  void Clear();

  // Record append: physRecNo is the new record's number, which is also the number of records
  // before it. Answers the new record's position in the current index (-1: none).
  std::int32_t InsertIntoIndexes(const std::uint8_t* image, std::int32_t physRecNo, std::int32_t currentIndex);
  // Record rewrite, before the cache takes the new image. Answers the record's new position in
  // the current index.
  std::int32_t RepositionInIndexes(const std::uint8_t* oldImage, const std::uint8_t* newImage,
                                   std::int32_t physRecNo, std::int32_t currentIndex);
  // Record delete, before RecordCount shrinks and the last record moves into the freed slot.
  // Answers the position in the current index of the record that took the freed slot (the
  // former last record), or the position the deleted entry had when it was the last record.
  std::int32_t RemoveFromIndexes(std::int32_t physRecNo, std::int32_t currentIndex);
  // Position of the entry of physRecNo among the first entryCount entries of an index, or -1.
  std::int32_t FindRecordPosition(std::int32_t pos, std::int32_t physRecNo, std::int32_t entryCount);

  // Before a record is posted: every unique or primary index is searched for another record
  // with the same key. An index over the record id alone gives a record being inserted the id
  // lastAutoIncValue + 1 (written into image) instead of failing; any other duplicate raises the
  // key violation as a database error.
  void CheckKeyViolations(std::uint8_t* image, bool inserting, std::string_view tableName,
                          std::int32_t lastAutoIncValue);

  // <0, 0, >0 for two record images under an index.
  int CompareImages(std::int32_t pos, const std::uint8_t* a, const std::uint8_t* b) const;
  // The halving search: where an image goes among the first n entries (before an equal entry
  // that the search meets).
  std::int32_t SearchPosition(std::int32_t pos, const std::uint8_t* image, std::int32_t n);

 private:
  TKvtIndex& At(std::int32_t pos) { return *indexes_[std::size_t(pos)]; }
  // Entries of the whole sequence, inserts waiting included.
  static std::int32_t EntryCount(const TKvtIndex& index) {
    return std::int32_t(index.Records.size() + index.Inserts.size());
  }
  static std::int32_t Entry(const TKvtIndex& index, std::int32_t k);
  static void InsertEntry(TKvtIndex& index, std::int32_t at, std::int32_t physRecNo);
  static void MergeInserts(TKvtIndex& index);
  // Decides, before a change to a table of recordsBefore records, whether all indexes follow it.
  bool MaintainAll(std::int32_t recordsBefore);
  bool Follows(std::int32_t i, std::int32_t currentIndex, std::int32_t n, bool all);
  void BuildUnbuilt(std::int32_t recordCount);
  void Build(const std::vector<TKvtIndex*>& list, std::int32_t recordCount, TKvtIndexProgress* progress);
  std::int32_t Search(TKvtIndex& index, const std::uint8_t* image, std::int32_t n);
  // Whether the index's first segment has heads (ids, integers, texts under ranked collation).
  bool HasHeads(const TKvtIndex& index) const;
  TKvtHead Head(const TKvtIndex& index, const std::uint8_t* image) const;
  // Makes the heads of a built index when they are missing; false when it has none.
  bool EnsureHeads(TKvtIndex& index);
  static void DropHeads(TKvtIndex& index) {
    index.HeadsValid = false;
    index.Heads.clear();
  }
  std::int32_t FindEntry(TKvtIndex& index, const std::uint8_t* image, std::int32_t physRecNo, std::int32_t n);
  std::vector<std::int32_t> ResolveFields(std::string_view list, bool raise) const;

  TKvtIndexHost& host_;
  const TKvtCollation& collation_;
  std::vector<std::unique_ptr<TKvtIndex>> indexes_;
  TKvtIndexProgress* progress_ = nullptr;
  std::function<std::uint32_t()> tick_;
  std::uint32_t previousTick_ = 0;
  std::int32_t burstCount_ = 0;
  std::int32_t fileChangeCounter_ = 0;
  std::mt19937 random_;
};

}  // namespace kvt
