// The indexes of a flat table. Every index is a node file of leaves, each holding a run of
// record numbers in key order, and a level-2 list naming the leaves in key order with each
// leaf's first record. Keys are not stored: ordering reads the records through the engine's
// TRecordReader, and from format 3.0 on a 12-byte KeyPrefix per entry settles most
// comparisons without a read.
//
// TIndex is one open index (node-file operations in TInd1FOps, level-2 list in a
// TSecondIndex); TNarweIndex is the table's list of open indexes and knows the current one.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "flat/usNarweDef.h"
#include "flat/usNarweIdxNode.h"
#include "flat/usNarweKey.h"
#include "flat/usNarweLevel2.h"
#include "flat/usNarweRecord.h"

namespace flat {

// How the indexes see the record file. The engine supplies it; an index reads a stored
// record only to compare it with a search image.
class TRecordReader {
 public:
  virtual ~TRecordReader() = default;
  // Reads record recNo into buffer (record-length bytes). Throws for a number outside the
  // file or a free record, as the record manager's read does.
  virtual void ReadIndexedRecord(std::int32_t recNo, std::span<std::uint8_t> buffer) = 0;
  // Number of whole records in the record file: index entries must lie below it.
  virtual std::int32_t IndexedRecordCount() = 0;
};

// A position in an index: level-2 position and entry position 1..c within that leaf
// (c + 1 just behind the leaf's last entry, as a search above every entry leaves it).
struct TIndexPosition {
  std::int32_t Level2 = -1;
  std::int32_t Entry = -1;
  bool operator==(const TIndexPosition&) const = default;
};

class TIndex : public TInd1FOps {
 public:
  TIndex();
  ~TIndex();
  TIndex(const TIndex&) = delete;
  TIndex& operator=(const TIndex&) = delete;

  // Opens the node file and level-2 list of index key.IndexNo of the table, loads the free
  // nodes, reconciles and compacts them unless read-only, and learns every leaf's count.
  // A damaged index raises ENarweDBError (or the platform's base exception for the
  // level-2 list), which OpenTable turns into -4.
  void Open(const std::string& tableName, int version10, TIndexKey key, std::int32_t recordLength,
            TRecordReader& reader, bool readOnly);
  // Rewrites the free-node chain unless read-only, then closes both files.
  void Close();
  bool IsOpen() const;

  // Empties the index: nodes 0, 1, 2 with count 0, a single level-2 entry (node 2, -1).
  void Clear();

  // Positions the index at the entry of `image` (exact match) or where it would be inserted.
  // Returns whether an equal entry was found. Any failure raises the platform's base
  // exception "Internal error in table - table may be corrupted".
  bool Search(std::span<const std::uint8_t> image);
  // Search that also requires the entry found to be record recNo (delete, update, compaction).
  bool Find(std::span<const std::uint8_t> image, std::int32_t recNo);

  // Inserts record recNo (whose image gives the KeyPrefix) at the current position, as a
  // search for that image left it. Failures raise ENarweDBError with the index text.
  void Insert(std::int32_t recNo, std::span<const std::uint8_t> image);
  // Deletes the entry at the current position. Afterwards the position is on the entry that
  // followed (or behind the last entry when none followed).
  void Delete();
  // Replaces the record number at the current position (compaction of the record file).
  void Replace(std::int32_t recNo);

  // Navigation; each returns the record at the new position, -1 when there is none (First
  // and Last on an empty index; Next and Prior at the ends, which leave the position as it
  // was).
  std::int32_t First();
  std::int32_t Last();
  std::int32_t Next();
  std::int32_t Prior();
  // Record at the current position, -1 when the position is behind the leaf's last entry.
  std::int32_t Record() const;
  // The record at the current position or, behind a leaf's last entry, the first of the
  // following leaf (moving there); -1 at the very end.
  std::int32_t RecordAtOrNext();

  TIndexPosition Position() const { return pos_; }
  // Clamps the level-2 position to the list, reloads the leaf and restores the entry
  // position; returns the record there (-1 when none).
  std::int32_t SetPosition(TIndexPosition p);
  void SavePosition();
  // -1 when no position was saved, else the record at the restored position.
  std::int32_t RestorePosition();
  TIndexPosition SavedPosition() const { return saved_; }
  // The current index's saved position follows inserts and deletes.
  void SetCurrent(bool current) { isCurrent_ = current; }

  // Ordinal of the current position (1 = first entry), from the count list without reads.
  std::int32_t Ordinal() const;
  // Moves to the entry with the given ordinal, finding its leaf from the count list (one
  // leaf read); -1 and no move when the ordinal is outside 1..EntryCount().
  std::int32_t SeekOrdinal(std::int32_t ordinal);
  std::int32_t EntryCount() const;
  std::int32_t LeafCount() const { return std::int32_t(counts_.size()); }

  const TIndexKey& Key() const { return key_; }
  int IndexNo() const { return key_.IndexNo; }
  // Full ordering of two record images under this index (with the tie-break).
  int Compare(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const {
    return CompareKeys(key_, a, b);
  }

  // Index 0 keeps the table information in node 1.
  TTableInfo ReadTableInfo();
  void WriteTableInfo(const TTableInfo& info);

  // Writes the files of an empty index (nodes 0, 1, 2 and a single level-2 entry), replacing
  // existing files; the layout follows version10 (large from 30). The table creator uses it.
  static void CreateEmptyFiles(const std::string& tableName, int indexNo, int version10);

 private:
  void LoadLeaf(std::int32_t level2);
  int CompareWithRecord(std::span<const std::uint8_t> image, std::int32_t recNo,
                        const TKeyPrefix* prefix);
  bool SearchUnchecked(std::span<const std::uint8_t> image);
  void InsertUnchecked(std::int32_t recNo, std::span<const std::uint8_t> image);
  void DeleteUnchecked();
  void SplitLeaf();
  void BuildCounts();
  void CheckLevel2Position(std::int32_t level2) const;

  std::unique_ptr<TSecondIndex> level2_;
  TIndexKey key_;
  TRecordReader* reader_ = nullptr;
  std::vector<std::uint8_t> scratch_;  // stored record read for a comparison
  TNode node_;                         // the leaf held
  std::int32_t nodeHeld_ = -1;
  TIndexPosition pos_;
  TIndexPosition saved_;
  bool isCurrent_ = false;
  std::vector<std::int32_t> counts_;  // entry count of every leaf, in level-2 order
  std::int64_t total_ = 0;
  // Entries before leaf ordinalLeaf_ (-1: not known). A walk asks for the ordinal of every
  // record and crosses one leaf at a time, so the sum moves by one leaf instead of being
  // taken again; every change of counts_ forgets it.
  mutable std::int32_t ordinalLeaf_ = -1;
  mutable std::int64_t ordinalBefore_ = 0;
};

// The open indexes of a table and which one is current.
class TNarweIndex {
 public:
  TNarweIndex();
  ~TNarweIndex();
  TNarweIndex(const TNarweIndex&) = delete;
  TNarweIndex& operator=(const TNarweIndex&) = delete;

  // Opens every index of the definition in order with the table's format version; on a
  // failure the indexes opened so far are closed and the exception passes on (OpenTable: -4).
  void Open(const std::string& tableName, const TTableDef& def, std::int32_t recordLength,
            TRecordReader& reader, bool readOnly);
  // Closes every index, even after a failure; the first failure passes on afterwards.
  void Close();
  bool IsOpen() const { return !indexes_.empty(); }

  int Count() const { return int(indexes_.size()); }
  TIndex& Index(int k) { return *indexes_.at(std::size_t(k)); }
  TIndex& operator[](int k) { return Index(k); }

  int CurrentIndexNo() const { return current_; }
  TIndex& Current() { return Index(current_); }
  // Makes k current; only the current index's saved position follows inserts and deletes.
  void SelectIndex(int k);

  // Clears every index (EmptyTable, deleting or updating the only record).
  void ClearAll();

  // The table information record in node 1 of index 0.
  TTableInfo ReadTableInfo() { return Index(0).ReadTableInfo(); }
  void WriteTableInfo(const TTableInfo& info) { Index(0).WriteTableInfo(info); }

  // Writes the empty index files of every index of def (the table creator).
  static void CreateEmptyFiles(const std::string& tableName, const TTableDef& def);

 private:
  std::vector<std::unique_ptr<TIndex>> indexes_;
  int current_ = 0;
};

}  // namespace flat
