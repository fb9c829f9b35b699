// The engine's cursor: the current index, a range of it (the whole index unless a master
// link narrows it), the current record within the range, ordinals for record positions, the
// filter cache and Locate. It builds on the engine's cursor hooks so that it follows every
// insert, update and delete.
//
// Range state lives in the work buffers: 1 and 2 hold the lower and upper bound keys
// (unset fields carry sentinels), 3 and 4 the images of the range's first and last record.
// After every write the ends of the range are found again from the bound keys, so records
// written into an empty range become part of it just as records written into a non-empty
// one do.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "flat/usNarweEng.h"

namespace flat {

class TnrwDBCursor : public TnrwDBEng {
 public:
  // A filter callback sees the record image and its number and answers whether it passes.
  using TFilterCallback = std::function<bool(const std::uint8_t* record, std::int32_t recNo)>;

  TnrwDBCursor() = default;

  // ---- range ----
  // Whole index as range, cursor on its first record (select index without changing it).
  void CancelRange() { CursorReset(); }
  // Up to 10 texts per bound, one per key field of the current index in key order;
  // "Nil", "Null", "NIL", "NULL" and the empty text give null. A text that does not convert
  // raises ENarweDBError "Unable to convert array to field values".
  void SetRange(const std::vector<std::string>& lower, const std::vector<std::string>& upper);
  bool IsRangeEmpty();

  // ---- moves; each returns whether the cursor is on a record afterwards ----
  bool First();
  bool Last();
  bool Next();
  bool Prior();
  bool AtFirst() const { return atFirst_; }
  bool AtLast() const { return atLast_; }
  // Result of the last filtered move.
  bool Found() const { return found_; }

  // Position of the current record in the range, from 1; 0 without one.
  std::int32_t RecPosition();
  // Steps towards position n (n = -1 does nothing) until it is reached or an end is; then
  // makes sure the record passes the filter. Returns the number of positions moved.
  std::int32_t MoveToPosition(std::int32_t n);
  // Records of the range, or those passing the filter while it is on.
  std::int32_t RangeRecordCount();

  // Bookmarks: puts the cursor on record r when it lies within the range and passes the
  // filter; otherwise the cursor stays and the result is false.
  bool GoToBookmark(std::int32_t r);

  // ---- Locate ----
  // The highest-numbered index whose case rule is the one asked for and whose first
  // |fields| key fields are exactly the given fields (in any order); fields is reordered
  // into that index's key order. Descending indexes are skipped unless allowed. -1: none.
  int FindLocateIndex(std::vector<int>& fields, bool caseInsensitive, bool allowDescending = true);
  // Searches the range for the first record whose fields equal those of search (the last
  // field over at most partialLength characters when that is above 0), through index
  // `index` or, with index -1, by scanning in the current order. On success search receives
  // the found record's image and, when move is set, the cursor goes there. Any failure
  // inside counts as not found.
  bool Locate(const std::vector<int>& fields, std::span<std::uint8_t> search, bool move, bool caseInsensitive,
              int partialLength, int index);

  // ---- filter ----
  // The dataset registers both callbacks when it opens the table.
  void RegisterFilterCallbacks(TFilterCallback expression, TFilterCallback onFilterRecord);
  void SetActiveFilters(bool expression, bool onFilterRecord);
  // On: the callbacks must be registered ("Internal error in filter operations"), every
  // record of the range is evaluated again. Off: the cache is dropped.
  void SwitchFilter(bool on);
  bool FilterIsOn() const { return filterOn_; }

 protected:
  void CursorReset() override;
  bool CursorRangeEmpty() override;
  void CursorAfterInsert(std::int32_t recNo) override;
  void CursorAfterUpdate(std::int32_t recNo, bool currentKeyChanged) override;
  void CursorAfterDelete(std::int32_t recNo) override;
  void CursorAfterFailure() override;
  void FilterRecordWritten(std::int32_t recNo) override;
  void FilterRecordDeleted(std::int32_t recNo) override;
  void FilterOff() override;
  void FilterClear() override;

 private:
  std::span<std::uint8_t> Buf(int i) { return {Work(i), std::size_t(RecordLength())}; }
  TIndex& Cur() { return Indexes().Current(); }
  int CompareCur(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return Cur().Compare(a, b);
  }
  void LowestKey(std::span<std::uint8_t> buf, int indexNo);
  void HighestKey(std::span<std::uint8_t> buf, int indexNo);
  void ReadImage(std::int32_t r, std::span<std::uint8_t> buf) { ReadRecord(r, buf.data()); }

  // Steps 2 and 3 of setting a range: first and last record from the bound keys.
  void FindLowerEnd();
  void FindUpperEnd();
  void StartRange();
  bool CheckEmptyRange();
  void EmptyState();
  // Makes r the current record with the current index positioned on it.
  void TakeRecord(std::int32_t r);
  // Puts the current index's position back on the current record.
  void SyncIndexPosition();

  bool FirstPlain();
  bool LastPlain();
  bool NextPlain();
  bool PriorPlain();
  bool FirstFiltered();
  bool LastFiltered();
  bool NextFiltered();
  bool PriorFiltered();
  // Returns the passing record reached, -1 when none.
  std::int32_t FilteredStep(bool startTest, bool forward, bool move);
  void ValidateCurrent();
  void Recount(bool reevaluateAll);
  // After a write: the range ends found again and the cursor placed on r's side of it.
  void FollowWrite(std::int32_t r, bool keyMoved);

  // Filter cache: 2 bits per record number.
  enum : std::uint8_t { kNotEvaluated = 0, kAccepted = 1, kRejected = 2 };
  std::uint8_t FilterBit(std::int32_t r) const;
  void SetFilterBit(std::int32_t r, std::uint8_t v);
  void EnsureFilterCache(std::int32_t records);
  // Evaluates the expression for record r (image given) and stores the bit.
  std::uint8_t EvaluateExpression(std::int32_t r, const std::uint8_t* image);
  bool Passes(std::int32_t r);

  bool FieldsMatch(const std::vector<int>& fields, std::span<const std::uint8_t> a,
                   std::span<const std::uint8_t> b, bool caseInsensitive, int partialLength);
  bool LocateByScan(const std::vector<int>& fields, std::span<std::uint8_t> search, bool move,
                    bool caseInsensitive, int partialLength);
  bool LocateByIndex(const std::vector<int>& fields, std::span<std::uint8_t> search, bool move,
                     bool caseInsensitive, int partialLength, int index);

  std::int32_t first_ = -1, last_ = -1;
  bool atFirst_ = true, atLast_ = true;
  std::int32_t startOrdinal_ = 1;
  std::int32_t rangeCount_ = 0;

  bool filterOn_ = false;
  bool found_ = false;
  std::vector<std::uint8_t> filterCache_;
  std::int32_t passCount_ = 0;
  TFilterCallback exprCallback_, onFilterCallback_;
  bool exprActive_ = false, onFilterActive_ = false;
  std::vector<std::uint8_t> probe_;  // a record read while filtering or searching
  // The record just written when the cursor stayed on it; it stays current even when the
  // filter rejects it, until the cursor moves.
  std::int32_t written_ = -1;
  // Set while a delete is being followed: deleting the table's last record resets the cursor,
  // which then keeps the range bounds the dataset set.
  bool deleting_ = false;
};

}  // namespace flat
