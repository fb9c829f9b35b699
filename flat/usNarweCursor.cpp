/*
 * Keeps a cursor on the records of the current index that lie in a range and, when switched on,
 * pass a filter. Two bound keys are searched in the index to give first_ and last_, and the moves
 * step between those two record numbers. The current record, the index position and the flags
 * atFirst_ and atLast_ form one state, so the moves bring the index back to the current record
 * before stepping from it. Expression verdicts are cached by record number. After a write the
 * hooks look up the range ends again before they place the cursor.
 */
#include "flat/usNarweCursor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "flat/dataset/FieldConvert.h"
#include "flat/usNarweConst.h"
#include "platform/Text.h"

namespace flat {

namespace {

// The spellings are compared exactly, so "null" in small letters goes on to the conversion as
// ordinary text.
bool IsNullText(const std::string& s) {
  return s.empty() || s == "Nil" || s == "Null" || s == "NIL" || s == "NULL";
}

// The direction is not copied, because FieldsMatch only asks whether a comparison gives zero.
TKeyField KeyFieldOf(const TFieldDesc& d, int fieldNo) {
  TKeyField k;
  k.FieldNo = fieldNo;
  k.Type = d.TypeLetter;
  k.Size = d.Size;
  k.Offset = d.Offset;
  return k;
}

}  // namespace

// ---- key buffers --------------------------------------------------------------------------

// Sentinel keys: every byte zero and, per key field, the status that sorts first (lowest) or
// last (highest) under that field's direction. A field that is both an own key field and a
// tie-break field keeps the status of its first (deciding) occurrence.
void TnrwDBCursor::LowestKey(std::span<std::uint8_t> buf, int indexNo) {
  std::fill(buf.begin(), buf.end(), 0);
  std::vector<bool> seen(std::size_t(FieldCount()), false);
  for (const TKeyField& f : Indexes().Index(indexNo).Key().Fields) {
    if (seen[std::size_t(f.FieldNo)]) continue;
    seen[std::size_t(f.FieldNo)] = true;
    // The status bytes lead the record, one per field, so the field number is also the byte's
    // index.
    buf[std::size_t(f.FieldNo)] = f.Descending ? kStatusHigh : kStatusNull;
  }
}

void TnrwDBCursor::HighestKey(std::span<std::uint8_t> buf, int indexNo) {
  std::fill(buf.begin(), buf.end(), 0);
  std::vector<bool> seen(std::size_t(FieldCount()), false);
  for (const TKeyField& f : Indexes().Index(indexNo).Key().Fields) {
    if (seen[std::size_t(f.FieldNo)]) continue;
    seen[std::size_t(f.FieldNo)] = true;
    buf[std::size_t(f.FieldNo)] = f.Descending ? kStatusNull : kStatusHigh;
  }
}

// ---- range --------------------------------------------------------------------------------

void TnrwDBCursor::CursorReset() {
  // Forgets the posted record, which would otherwise keep its exemption from the filter in
  // Recount.
  written_ = -1;
  if (deleting_) {
    // The last record went: the table is empty, but a range the dataset set (a master's
    // detail records) stays set for the records written next.
    deleting_ = false;
    FindLowerEnd();
    FindUpperEnd();
    CheckEmptyRange();
    return;
  }
  TIndex& ix = Cur();
  const int k = ix.IndexNo();
  LowestKey(Buf(wbLowerKey), k);
  HighestKey(Buf(wbUpperKey), k);
  // Last is asked before First so that the index is left on the first entry, the record made
  // current below.
  last_ = ix.Last();
  first_ = ix.First();
  if (first_ >= 0) ReadImage(first_, Buf(wbFirst));
  else LowestKey(Buf(wbFirst), k);
  if (last_ >= 0) ReadImage(last_, Buf(wbLast));
  else HighestKey(Buf(wbLast), k);
  atFirst_ = true;
  // An empty index stands at both ends at once, so neither Next nor Prior tries to step.
  atLast_ = first_ < 0;
  SetCurrentRecord(first_);
  Reload();
  // Ordinals count from 1, so the unrestricted range starts at 1 and covers all entries.
  startOrdinal_ = 1;
  rangeCount_ = ix.EntryCount();
  StartRange();
}

void TnrwDBCursor::FindLowerEnd() {
  TIndex& ix = Cur();
  // The bound need not exist as an entry. Without an exact hit the next entry above it becomes the
  // first record, and with none above it first_ is -1, which marks the range as empty.
  const bool exact = ix.Search(Buf(wbLowerKey));
  const std::int32_t r = exact ? ix.Record() : ix.RecordAtOrNext();
  if (r < 0) {
    HighestKey(Buf(wbFirst), ix.IndexNo());
    first_ = -1;
  } else {
    first_ = r;
    ReadImage(r, Buf(wbFirst));
    startOrdinal_ = ix.Ordinal();
  }
}

// Must run after FindLowerEnd, because the count is taken from startOrdinal_: a first record at
// ordinal 5 and a last one at ordinal 9 give 9 - 5 + 1 = 5 records.
void TnrwDBCursor::FindUpperEnd() {
  TIndex& ix = Cur();
  const bool exact = ix.Search(Buf(wbUpperKey));
  const std::int32_t r = exact ? ix.Record() : ix.Prior();
  if (r < 0) {
    LowestKey(Buf(wbLast), ix.IndexNo());
    last_ = -1;
    rangeCount_ = 0;
  } else {
    last_ = r;
    ReadImage(r, Buf(wbLast));
    rangeCount_ = ix.Ordinal() - startOrdinal_ + 1;
  }
}

// Needs both range ends looked up already. Under a filter, First finds a passing record and
// Recount then counts the rest, reusing the verdicts in the cache.
void TnrwDBCursor::StartRange() {
  atFirst_ = false;
  if (!CheckEmptyRange()) {
    First();
    if (filterOn_) Recount(false);
  }
}

bool TnrwDBCursor::IsRangeEmpty() {
  if (!Active()) return true;
  // Bounds that fall between two neighbouring keys make the ends cross. With keys 10, 20 and 30
  // and bounds 12 to 18, first_ is the record of 20 and last_ that of 10, so the last image
  // compares below the first.
  return first_ < 0 || last_ < 0 || CompareCur(Buf(wbLast), Buf(wbFirst)) < 0;
}

// Not a pure test: on an empty range it also drops the current record and zeroes the count, so
// callers can return at once.
bool TnrwDBCursor::CheckEmptyRange() {
  if (!IsRangeEmpty()) return false;
  EmptyState();
  rangeCount_ = 0;
  return true;
}

// Both flags are set so that Next and Prior return false. The range ends stay as they are, so
// First can look again after a filter has rejected all records.
void TnrwDBCursor::EmptyState() {
  written_ = -1;
  atFirst_ = atLast_ = true;
  SetCurrentRecord(-1);
  Reload();
}

// The texts fill the leading key fields in key order, and fields without a text keep their
// sentinel status. On a key of two fields, lower and upper both given as just "A" therefore cover
// the records whose first field is A, whatever the second holds.
void TnrwDBCursor::SetRange(const std::vector<std::string>& lower, const std::vector<std::string>& upper) {
  written_ = -1;
  TIndex& ix = Cur();
  const TIndexKey& key = ix.Key();
  auto fill = [&](std::span<std::uint8_t> buf, const std::vector<std::string>& texts) {
    // Only the index's own fields can take a text; the tie-break fields behind them stay
    // sentinels.
    if (texts.size() > std::size_t(key.OwnFieldCount)) RaiseDB(kMsgConvertArray);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const int f = key.Fields[i].FieldNo;
      const TFieldDesc& d = FieldDesc(f);
      try {
        if (IsNullText(texts[i])) SetFieldNull(buf.data(), f, d);
        else TextToField(buf.data(), f, d, texts[i]);
      } catch (const Exception&) {
        // The conversion's own message is replaced, so callers see one text for a bad bound
        // whatever the field type.
        RaiseDB(kMsgConvertArray);
      }
    }
  };
  LowestKey(Buf(wbLowerKey), ix.IndexNo());
  fill(Buf(wbLowerKey), lower);
  HighestKey(Buf(wbUpperKey), ix.IndexNo());
  fill(Buf(wbUpperKey), upper);
  FindLowerEnd();
  FindUpperEnd();
  StartRange();
}

// ---- moves without filter -----------------------------------------------------------------

void TnrwDBCursor::TakeRecord(std::int32_t r) {
  // Moving to another record ends the posted record's exemption from the filter; taking the same
  // record again keeps it.
  if (r != written_) written_ = -1;
  SetCurrentRecord(r);
  Reload();
}

// Searches and failed writes can leave the current index away from the current record. This finds
// the entry again by the record's key and number, and reports a record without an entry as damage.
// It overwrites probe_, so no caller may keep an image there across the call.
void TnrwDBCursor::SyncIndexPosition() {
  const std::int32_t r = CurrentRecord();
  if (r < 0 || Cur().Record() == r) return;
  probe_.resize(std::size_t(RecordLength()));
  ReadRecord(r, probe_.data());
  if (!Cur().Find(probe_, r)) RaiseDB(kMsgTableCorrupted);
}

bool TnrwDBCursor::FirstPlain() {
  if (IsRangeEmpty()) {
    CheckEmptyRange();
    return false;
  }
  // Both must agree before the read is skipped, since the index can stand elsewhere while the work
  // buffer still holds first_.
  if (CurrentRecord() != first_ || Cur().Record() != first_) {
    if (!Cur().Find(Buf(wbFirst), first_)) RaiseDB(kMsgTableCorrupted);
    TakeRecord(first_);
  }
  // In a range of one record atLast_ is cleared as well; the following Next finds the current
  // record equal to last_ and sets it.
  atLast_ = false;
  atFirst_ = true;
  return true;
}

bool TnrwDBCursor::LastPlain() {
  if (IsRangeEmpty()) {
    CheckEmptyRange();
    return false;
  }
  if (CurrentRecord() != last_ || Cur().Record() != last_) {
    if (!Cur().Find(Buf(wbLast), last_)) RaiseDB(kMsgTableCorrupted);
    TakeRecord(last_);
  }
  atFirst_ = false;
  atLast_ = true;
  return true;
}

bool TnrwDBCursor::NextPlain() {
  if (atLast_) return false;
  atFirst_ = false;
  const std::int32_t cur = CurrentRecord();
  // The end shows one call late: Next on last_ keeps the record, sets atLast_ and returns false.
  // The test comes before the step because the index itself may run on beyond the range.
  if (cur < 0 || cur == last_) {
    atLast_ = true;
    return false;
  }
  SyncIndexPosition();
  const std::int32_t r = Cur().Next();
  if (r < 0) {
    atLast_ = true;
    return false;
  }
  TakeRecord(r);
  return true;
}

bool TnrwDBCursor::PriorPlain() {
  if (atFirst_) return false;
  atLast_ = false;
  const std::int32_t cur = CurrentRecord();
  // Mirrors NextPlain: on first_ the record stays current and only the flag changes.
  if (cur < 0 || cur == first_) {
    atFirst_ = true;
    return false;
  }
  SyncIndexPosition();
  const std::int32_t r = Cur().Prior();
  if (r < 0) {
    atFirst_ = true;
    return false;
  }
  TakeRecord(r);
  return true;
}

// ---- moves with filter --------------------------------------------------------------------

std::int32_t TnrwDBCursor::FilteredStep(bool startTest, bool forward, bool move) {
  // Walks the index from the current record towards one end and returns the first record that
  // passes, or -1. startTest judges the current record too, which First and Last need and Next and
  // Prior must avoid, or they would never leave a passing record. The cursor takes over a record
  // only on success, so a failed walk leaves it where it stood.
  SyncIndexPosition();
  const TIndexPosition saved = Cur().Position();
  std::int32_t r = CurrentRecord();
  bool ok = startTest && r >= 0 && Passes(r);
  // A chain of index entries longer than the record file can only come from damage.
  const std::int64_t guard = std::int64_t(RecordCount()) + 1;
  std::int64_t steps = 0;
  while (!ok) {
    // Tested before the step, so the end record itself is still judged but nothing beyond it.
    if (r < 0 || r == (forward ? last_ : first_)) break;
    r = forward ? Cur().Next() : Cur().Prior();
    if (r < 0) break;
    if (++steps > guard) RaiseDB(kMsgTableCorrupted);
    ok = Passes(r);
  }
  if (ok && move) {
    atFirst_ = atLast_ = false;
    TakeRecord(r);
  } else {
    Cur().SetPosition(saved);
  }
  return ok ? r : -1;
}

bool TnrwDBCursor::FirstFiltered() {
  atFirst_ = false;
  if (CheckEmptyRange()) return found_ = false;
  FirstPlain();
  const std::int32_t r = FilteredStep(true, true, true);
  // Nothing in the range passes, so the cursor must not stay on the rejected record where
  // FirstPlain put it.
  if (r < 0) EmptyState();
  // Set only now, because a successful FilteredStep clears both flags.
  atFirst_ = true;
  return found_ = r >= 0;
}

bool TnrwDBCursor::LastFiltered() {
  atLast_ = false;
  if (CheckEmptyRange()) return found_ = false;
  // Starts on last_ itself, which the walk down then judges first.
  LastPlain();
  const std::int32_t r = FilteredStep(true, false, true);
  if (r < 0) EmptyState();
  atLast_ = true;
  return found_ = r >= 0;
}

bool TnrwDBCursor::NextFiltered() {
  if (atLast_) return found_ = false;
  const std::int32_t r = FilteredStep(false, true, true);
  atFirst_ = false;
  // Comes after the step, which clears the flag when it moves. On failure the last passing record
  // stays current and only the flag tells the end.
  atLast_ = r < 0;
  return found_ = r >= 0;
}

bool TnrwDBCursor::PriorFiltered() {
  if (atFirst_) return found_ = false;
  const std::int32_t r = FilteredStep(false, false, true);
  atLast_ = false;
  atFirst_ = r < 0;
  return found_ = r >= 0;
}

bool TnrwDBCursor::First() { return filterOn_ ? FirstFiltered() : FirstPlain(); }
bool TnrwDBCursor::Last() { return filterOn_ ? LastFiltered() : LastPlain(); }
bool TnrwDBCursor::Next() { return filterOn_ ? NextFiltered() : NextPlain(); }
bool TnrwDBCursor::Prior() { return filterOn_ ? PriorFiltered() : PriorPlain(); }

// Leaves a rejected record for the next passing one, or for the one before it when none follows.
void TnrwDBCursor::ValidateCurrent() {
  if (!filterOn_ || CurrentRecord() < 0 || Passes(CurrentRecord())) return;
  if (FilteredStep(false, true, true) >= 0) return;
  // The failed walk forward has put the index back, so this one starts from the same record.
  if (FilteredStep(false, false, true) >= 0) return;
  EmptyState();
}

// ---- positions ----------------------------------------------------------------------------

std::int32_t TnrwDBCursor::RecPosition() {
  // 0 means no current record; positions count from 1 within the range and include records the
  // filter rejects. Ordinal 12 in a range that starts at ordinal 10 gives 12 - 10 + 1 = 3.
  if (CurrentRecord() < 0) return 0;
  SyncIndexPosition();
  return Cur().Ordinal() - startOrdinal_ + 1;
}

// Returns how many entries were passed, not the new position. The closing ValidateCurrent may move
// on from a rejected record, and that move is not counted.
std::int32_t TnrwDBCursor::MoveToPosition(std::int32_t n) {
  if (n == -1 || CurrentRecord() < 0) return 0;
  SyncIndexPosition();
  std::int32_t pos = RecPosition();
  std::int32_t moved = 0;
  TIndex& ix = Cur();
  std::int32_t r = CurrentRecord();
  // Far targets are reached through the leaves' entry counts in one leaf read.
  const std::int32_t lastPos = rangeCount_;
  // In a range of 200 records n = 500 becomes 200 and n = 0 becomes 1. The inner max keeps the
  // upper limit from dropping below 1, which std::clamp does not allow.
  const std::int32_t target = std::clamp(n, std::int32_t(1), std::max(lastPos, std::int32_t(1)));
  // From position 10 a target of 200 is 190 entries away and is sought directly; a target of 60 is
  // only 50 away and is reached by stepping.
  if (std::abs(target - pos) > 64) {
    const std::int32_t jumped = ix.SeekOrdinal(startOrdinal_ + target - 1);
    if (jumped >= 0) {
      moved = std::abs(target - pos);
      pos = target;
      r = jumped;
    } else {
      SyncIndexPosition();  // counts that disagree with the range: fall back to stepping
    }
  }
  // Near targets: walk the index alone and read only the record reached.
  while (pos < n && r != last_) {
    const std::int32_t next = ix.Next();
    if (next < 0) break;
    r = next;
    ++pos;
    ++moved;
  }
  while (pos > n && r != first_) {
    const std::int32_t prior = ix.Prior();
    if (prior < 0) break;
    r = prior;
    --pos;
    ++moved;
  }
  if (r != CurrentRecord()) {
    // Arriving on an end record by position does not raise its flag; the next Next or Prior does
    // that.
    atFirst_ = atLast_ = false;
    TakeRecord(r);
  }
  ValidateCurrent();
  return moved;
}

std::int32_t TnrwDBCursor::RangeRecordCount() {
  if (!filterOn_) return IsRangeEmpty() ? 0 : rangeCount_;
  // The range is walked on each call because the answers of the onFilterRecord callback are not
  // cached. When nothing passes, the count can also leave the cursor without a current record.
  Recount(false);
  return passCount_;
}

// ---- filter cache -------------------------------------------------------------------------

std::uint8_t TnrwDBCursor::FilterBit(std::int32_t r) const {
  // Each record has two bits, four records to a byte: record 10 lies in byte 2 at shift 4. Records
  // beyond the cache's end read as not evaluated.
  const std::size_t byte = std::size_t(r) / 4;
  if (r < 0 || byte >= filterCache_.size()) return kNotEvaluated;
  return std::uint8_t((filterCache_[byte] >> ((r % 4) * 2)) & 3);
}

void TnrwDBCursor::EnsureFilterCache(std::int32_t records) {
  const std::size_t needed = (std::size_t(records) + 3) / 4;
  // The fifth on top keeps a run of inserts from resizing for each new record: 1000 records need
  // 250 bytes, and the cache grows to 250 + 50 + 1 = 301.
  if (needed > filterCache_.size()) filterCache_.resize(needed + needed / 5 + 1, 0);
}

void TnrwDBCursor::SetFilterBit(std::int32_t r, std::uint8_t v) {
  if (r < 0) return;
  // Record numbers start at 0, so holding record r takes room for r + 1 records.
  EnsureFilterCache(r + 1);
  std::uint8_t& b = filterCache_[std::size_t(r) / 4];
  const int shift = (r % 4) * 2;
  // The record's old two bits are cleared first, 0x30 at shift 4, or the new verdict would mix
  // with them; the three neighbours in the byte keep theirs.
  b = std::uint8_t((b & ~(3 << shift)) | (v << shift));
}

std::uint8_t TnrwDBCursor::EvaluateExpression(std::int32_t r, const std::uint8_t* image) {
  // Without an active expression or a callback the record is accepted, and that verdict is cached
  // like any other.
  const bool accepted = !exprActive_ || !exprCallback_ || exprCallback_(image, r);
  const std::uint8_t bit = accepted ? kAccepted : kRejected;
  SetFilterBit(r, bit);
  return bit;
}

// Records are evaluated on first sight as well, so a record the cache has not seen yet is
// judged rather than reported as damage.
bool TnrwDBCursor::Passes(std::int32_t r) {
  const std::uint8_t* image = nullptr;
  // Reads the record at most once and only when a callback needs it. The current record is taken
  // from the work buffer; any other one overwrites probe_.
  auto load = [&] {
    if (image) return;
    if (r == CurrentRecord()) {
      image = Work(wbCurrent);
    } else {
      probe_.resize(std::size_t(RecordLength()));
      ReadRecord(r, probe_.data());
      image = probe_.data();
    }
  };
  std::uint8_t bit = FilterBit(r);
  if (bit == kNotEvaluated) {
    load();
    bit = EvaluateExpression(r, image);
  }
  if (bit == kRejected) return false;
  // The second callback is asked only about records the expression accepted, and afresh each time.
  if (!onFilterActive_ || !onFilterCallback_) return true;
  load();
  return onFilterCallback_(image, r);
}

// Walks the range from first_ to last_ and counts the records that pass, then puts the index and
// the current record back. With reevaluateAll the cached verdicts are ignored and replaced.
void TnrwDBCursor::Recount(bool reevaluateAll) {
  passCount_ = 0;
  if (IsRangeEmpty()) {
    CheckEmptyRange();
    return;
  }
  const std::int32_t savedRecord = CurrentRecord();
  SyncIndexPosition();
  const TIndexPosition savedPos = Cur().Position();
  if (!Cur().Find(Buf(wbFirst), first_)) RaiseDB(kMsgTableCorrupted);
  std::int32_t r = first_;
  const std::int64_t guard = std::int64_t(RecordCount()) + 1;
  probe_.resize(std::size_t(RecordLength()));
  for (std::int64_t steps = 0; r >= 0; ++steps) {
    if (steps > guard) RaiseDB(kMsgTableCorrupted);
    std::uint8_t bit = FilterBit(r);
    bool read = false;
    if (reevaluateAll || bit == kNotEvaluated) {
      ReadRecord(r, probe_.data());
      read = true;
      bit = EvaluateExpression(r, probe_.data());
    }
    if (bit == kAccepted) {
      bool pass = true;
      if (onFilterActive_ && onFilterCallback_) {
        // Without the second callback a cached verdict is enough, and the record is not read at
        // all.
        if (!read) ReadRecord(r, probe_.data());
        pass = onFilterCallback_(probe_.data(), r);
      }
      if (pass) ++passCount_;
    }
    // Compared after the record was judged, so last_ is counted too.
    if (r == last_) break;
    r = Cur().Next();
  }
  Cur().SetPosition(savedPos);
  SetCurrentRecord(savedRecord);
  Reload();
  // A record just posted stays current even when nothing passes the filter; otherwise the cursor
  // shows an empty set.
  if (passCount_ == 0 && !(savedRecord >= 0 && savedRecord == written_)) EmptyState();
}

void TnrwDBCursor::RegisterFilterCallbacks(TFilterCallback expression, TFilterCallback onFilterRecord) {
  exprCallback_ = std::move(expression);
  onFilterCallback_ = std::move(onFilterRecord);
}

// Changes only the flags. Cached expression verdicts stay, so records already judged are judged
// anew only after the cache is emptied or Recount(true) runs.
void TnrwDBCursor::SetActiveFilters(bool expression, bool onFilterRecord) {
  exprActive_ = expression;
  onFilterActive_ = onFilterRecord;
}

void TnrwDBCursor::SwitchFilter(bool on) {
  if (on) {
    // Both callbacks must be registered even if only one of them is going to be active.
    if (!exprCallback_ || !onFilterCallback_) RaiseDB(kMsgFilterOperations);
    filterOn_ = true;
    // Emptied before it is sized again, so no verdict of an earlier filter is left.
    filterCache_.assign(0, 0);
    EnsureFilterCache(RecordCount() + 1);
    Recount(true);
    return;
  }
  filterOn_ = false;
  filterCache_.clear();
  filterCache_.shrink_to_fit();
  if (!Active()) return;
  // A filter that passed nothing left no current record, but EmptyState does not move the index,
  // so the cursor can reappear at the entry where the index stands.
  if (CurrentRecord() < 0) {
    const std::int32_t r = Cur().Record();
    if (r >= 0) TakeRecord(r);
  }
  if (CheckEmptyRange()) return;
  if (CurrentRecord() < 0 && !atFirst_) FirstPlain();
}

// The cached verdict belongs to the old image, so a written record is judged again at once.
void TnrwDBCursor::FilterRecordWritten(std::int32_t recNo) {
  if (!filterOn_) return;
  probe_.resize(std::size_t(RecordLength()));
  ReadRecord(recNo, probe_.data());
  EvaluateExpression(recNo, probe_.data());
}

void TnrwDBCursor::FilterRecordDeleted(std::int32_t recNo) {
  deleting_ = true;  // the delete's cursor hook follows at once
  // Drops the verdict, so that this number is judged afresh if it turns up again.
  if (filterOn_) SetFilterBit(recNo, kNotEvaluated);
}

// Unlike SwitchFilter(false), this leaves the cursor and the index untouched.
void TnrwDBCursor::FilterOff() {
  filterOn_ = false;
  filterCache_.clear();
}

void TnrwDBCursor::FilterClear() { std::fill(filterCache_.begin(), filterCache_.end(), 0); }

// ---- following writes ---------------------------------------------------------------------

bool TnrwDBCursor::CursorRangeEmpty() { return IsRangeEmpty(); }

void TnrwDBCursor::FollowWrite(std::int32_t r, bool /*keyMoved*/) {
  // Work buffer 0 holds the image just written, not the record the cursor stood on: whatever
  // record the cursor lands on is read again.
  SetCurrentRecord(-1);
  // The written record may have become the new first or last of the range, or have left it, so the
  // old ends no longer hold.
  FindLowerEnd();
  FindUpperEnd();
  if (CheckEmptyRange()) return;
  probe_.resize(std::size_t(RecordLength()));
  ReadRecord(r, probe_.data());
  // Written outside the range: the cursor goes to the nearer end, onto a record the filter
  // passes. The written record itself stays current even when the filter rejects it, as a
  // posted record stays in view until the cursor moves.
  if (CompareCur(probe_, Buf(wbFirst)) < 0) {
    FirstPlain();
    ValidateCurrent();
  } else if (CompareCur(probe_, Buf(wbLast)) > 0) {
    LastPlain();
    ValidateCurrent();
  } else {
    if (!Cur().Find(probe_, r)) RaiseDB(kMsgTableCorrupted);
    atFirst_ = atLast_ = false;
    // Set before TakeRecord, which keeps written_ only if it already names r.
    written_ = r;
    TakeRecord(r);
  }
}

void TnrwDBCursor::CursorAfterInsert(std::int32_t recNo) { FollowWrite(recNo, true); }

void TnrwDBCursor::CursorAfterUpdate(std::int32_t recNo, bool currentKeyChanged) {
  FollowWrite(recNo, currentKeyChanged);
}

void TnrwDBCursor::CursorAfterDelete(std::int32_t recNo) {
  deleting_ = false;
  // Compared now, because the two searches below overwrite first_ and last_.
  const bool wasFirst = recNo == first_, wasLast = recNo == last_;
  // The entry that followed the deleted one, before the range ends are looked up again.
  const std::int32_t following = Cur().RecordAtOrNext();
  SetCurrentRecord(-1);
  FindLowerEnd();
  FindUpperEnd();
  if (CheckEmptyRange()) return;
  // With keys 10, 20 and 30, deleting 10 lands on 20, deleting 20 lands on 30, and deleting 30
  // falls back to 20.
  if (wasFirst) {
    FirstPlain();
  } else if (wasLast || following < 0) {
    LastPlain();
  } else {
    probe_.resize(std::size_t(RecordLength()));
    ReadRecord(following, probe_.data());
    // The index runs on past the range, so the entry that followed may lie above the upper end.
    if (CompareCur(probe_, Buf(wbLast)) > 0) {
      LastPlain();
    } else {
      if (!Cur().Find(probe_, following)) RaiseDB(kMsgTableCorrupted);
      atFirst_ = atLast_ = false;
      TakeRecord(following);
    }
  }
  // The places chosen above ignore the filter, so a rejected record is left here.
  ValidateCurrent();
}

// A failed write leaves the current index positioned wherever the write stopped (on the
// duplicate of a refused key, say); the cursor goes back to the record it stood on before.
void TnrwDBCursor::CursorAfterFailure() {
  deleting_ = false;
  // Kept before the number is dropped. Dropping it makes GoToBookmark read the record again, as
  // the work buffer may hold the image of the write that failed.
  const std::int32_t before = CurrentRecord();
  try {
    SetCurrentRecord(-1);
    FindLowerEnd();
    FindUpperEnd();
    if (CheckEmptyRange()) return;
    if (before >= 0 && GoToBookmark(before)) return;
    FirstPlain();
    ValidateCurrent();
  } catch (...) {
    // Last resort is the base class's own recovery. Its errors are swallowed, so no second
    // exception leaves this hook.
    try {
      TnrwDBEng::CursorAfterFailure();
    } catch (...) {
    }
    atFirst_ = atLast_ = CurrentRecord() < 0;
  }
}

// ---- bookmarks ----------------------------------------------------------------------------

bool TnrwDBCursor::GoToBookmark(std::int32_t r) {
  // A bookmark is a bare record number and may name a record that has since been deleted or moved
  // out of the range, so it is checked against the index before the cursor moves.
  if (!Active() || r < 0 || r >= RecordCount() || IsRangeEmpty()) return false;
  // The image goes to wbScratch and not to probe_, which SyncIndexPosition and Passes may
  // overwrite before the search.
  auto scratch = Buf(wbScratch);
  try {
    ReadRecord(r, scratch.data());
  } catch (const Exception&) {
    return false;
  }
  if (CompareCur(scratch, Buf(wbLowerKey)) < 0 || CompareCur(scratch, Buf(wbLast)) > 0) return false;
  SyncIndexPosition();
  const TIndexPosition saved = Cur().Position();
  const bool exact = Cur().Search(scratch);
  const std::int32_t found = exact ? Cur().Record() : Cur().RecordAtOrNext();
  // The entry found under the record's key must carry the same number; otherwise the index goes
  // back and the bookmark is refused.
  if (found == r && (!filterOn_ || Passes(r))) {
    atFirst_ = atLast_ = false;
    TakeRecord(r);
    return true;
  }
  Cur().SetPosition(saved);
  return false;
}

// ---- Locate -------------------------------------------------------------------------------

int TnrwDBCursor::FindLocateIndex(std::vector<int>& fields, bool caseInsensitive, bool allowDescending) {
  // Runs from the last index down, so the highest number wins when several fit. The searched
  // fields must be the leading key fields in any order: fields {3, 1} fit an index on 1, 3, 5.
  for (int k = IndexCount() - 1; k >= 0; --k) {
    const TIndexDesc& d = IndexDesc(k);
    if (d.CaseInsensitive() != caseInsensitive) continue;
    if (d.Descending() && !allowDescending) continue;
    if (d.Fields.size() < fields.size()) continue;
    bool all = true;
    for (std::size_t j = 0; j < fields.size() && all; ++j)
      all = std::find(fields.begin(), fields.end(), d.Fields[j]) != fields.end();
    if (!all) continue;
    // Rewritten in key order, {1, 3} in that case. The field that ends up last is the one
    // FieldsMatch applies a partial length to.
    fields.assign(d.Fields.begin(), d.Fields.begin() + std::ptrdiff_t(fields.size()));
    return k;
  }
  return -1;
}

bool TnrwDBCursor::FieldsMatch(const std::vector<int>& fields, std::span<const std::uint8_t> a,
                               std::span<const std::uint8_t> b, bool caseInsensitive, int partialLength) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const int f = fields[i];
    // Only the last field is compared in part: with fields {2, 5} and length 3, field 2 must match
    // whole and field 5 in its first part.
    const int partial = i + 1 == fields.size() && partialLength > 0 ? partialLength : 0;
    if (CompareField(KeyFieldOf(FieldDesc(f), f), a, b, caseInsensitive, partial) != 0) return false;
  }
  return true;
}

bool TnrwDBCursor::Locate(const std::vector<int>& fields, std::span<std::uint8_t> search, bool move,
                          bool caseInsensitive, int partialLength, int index) {
  // search is a full record image: its searched fields are the input, and on success the record
  // found is copied over it.
  if (!Active() || fields.empty() || search.size() != std::size_t(RecordLength())) return false;
  for (int f : fields)
    if (f < 0 || f >= FieldCount()) return false;
  const std::int32_t savedRecord = CurrentRecord();
  const bool savedFirst = atFirst_, savedLast = atLast_;
  TIndexPosition savedPos{};
  try {
    SyncIndexPosition();
    savedPos = Cur().Position();
    // A negative index, as FindLocateIndex returns when none fits, selects the scan.
    if (index < 0) return LocateByScan(fields, search, move, caseInsensitive, partialLength);
    return LocateByIndex(fields, search, move, caseInsensitive, partialLength, index);
  } catch (...) {
    // Not found: the cursor goes back to where it was.
    try {
      Cur().SetPosition(savedPos);
      atFirst_ = savedFirst;
      atLast_ = savedLast;
      TakeRecord(savedRecord);
      SyncIndexPosition();
    } catch (...) {
      // If even the old place cannot be restored, the cursor is left without a record rather than
      // in a mixed state.
      EmptyState();
    }
    return false;
  }
}

bool TnrwDBCursor::LocateByScan(const std::vector<int>& fields, std::span<std::uint8_t> search, bool move,
                                bool caseInsensitive, int partialLength) {
  const std::int32_t savedRecord = CurrentRecord();
  const bool savedFirst = atFirst_, savedLast = atLast_;
  const TIndexPosition savedPos = Cur().Position();
  const bool savedFound = found_;
  bool found = false;
  // The span looks straight at the work buffer, which each move refills, so the loop needs no copy
  // of its own.
  const std::span<const std::uint8_t> current(Work(wbCurrent), std::size_t(RecordLength()));
  // First and Next already keep to the range and the filter, so a match here needs no further
  // test.
  if (First()) {
    const std::int64_t guard = std::int64_t(RecordCount()) + 1;
    for (std::int64_t steps = 0; CurrentRecord() >= 0; ++steps) {
      if (steps > guard) RaiseDB(kMsgTableCorrupted);
      if (FieldsMatch(fields, current, search, caseInsensitive, partialLength)) {
        found = true;
        break;
      }
      if (!Next()) break;
    }
  }
  // Must come before the restore below, since Reload puts the old record back into the same
  // buffer.
  if (found) std::memcpy(search.data(), current.data(), search.size());
  if (!found || !move) {
    Cur().SetPosition(savedPos);
    SetCurrentRecord(savedRecord);
    Reload();
    atFirst_ = savedFirst;
    atLast_ = savedLast;
    found_ = savedFound;
  }
  return found;
}

bool TnrwDBCursor::LocateByIndex(const std::vector<int>& fields, std::span<std::uint8_t> search, bool move,
                                 bool caseInsensitive, int partialLength, int index) {
  // Locate catches this, so its caller sees an ordinary false.
  if (CurrentRecord() < 0) RaiseDB(kMsgRangeEmpty);
  if (index >= IndexCount()) return false;
  TIndex& ix = Indexes().Index(index);
  // Key fields that are not searched for take the status that sorts first under their
  // direction, so the search lands before every record that matches the searched fields
  // whatever the other fields of the search record hold.
  std::vector<std::uint8_t> key(search.begin(), search.end());
  std::vector<bool> seen(std::size_t(FieldCount()), false);
  for (const TKeyField& f : ix.Key().Fields) {
    if (seen[std::size_t(f.FieldNo)]) continue;
    seen[std::size_t(f.FieldNo)] = true;
    const bool searched = std::find(fields.begin(), fields.end(), f.FieldNo) != fields.end();
    if (!searched || (f.Descending && key[std::size_t(f.FieldNo)] != kStatusValue))
      key[std::size_t(f.FieldNo)] = f.Descending ? kStatusHigh : kStatusNull;
  }
  const bool exact = ix.Search(key);
  std::int32_t r = exact ? ix.Record() : ix.RecordAtOrNext();
  probe_.resize(std::size_t(RecordLength()));
  // A case-insensitive index breaks ties by the primary key, which may compare the same
  // text case-sensitively; records matching in another case can then sort just below the
  // search record. Step back over them so the first match of the index is found.
  if (caseInsensitive) {
    const std::int64_t guard = std::int64_t(RecordCount()) + 1;
    for (std::int64_t steps = 0; steps <= guard; ++steps) {
      const TIndexPosition at = ix.Position();
      const std::int32_t p = ix.Prior();
      // A Prior that does not move counts as the start of the index; going on would only repeat
      // the same entry.
      if (p < 0 || ix.Position() == at) break;
      ReadRecord(p, probe_.data());
      if (!FieldsMatch(fields, probe_, search, caseInsensitive, partialLength)) break;
      r = p;
    }
  }
  // The first matching record of index i that lies in the range and passes the filter: a
  // match the range or the filter leaves out does not end the search while further records
  // still match.
  bool accepted = false;
  const std::int64_t guard = std::int64_t(RecordCount()) + 1;
  for (std::int64_t steps = 0; r >= 0 && steps <= guard; ++steps) {
    ReadRecord(r, probe_.data());
    if (!FieldsMatch(fields, probe_, search, caseInsensitive, partialLength)) break;
    // The current index may be this very one, and the Find below would then move it, so the walk's
    // place is kept and put back before Next.
    const TIndexPosition at = ix.Position();
    // Range and filter are judged in the order of the current index, not of the one searched.
    // Passes may refill probe_, but with the same record, so it still holds the match copied
    // below.
    accepted = Cur().Find(probe_, r) && CompareCur(probe_, Buf(wbFirst)) >= 0 &&
               CompareCur(probe_, Buf(wbLast)) <= 0 && (!filterOn_ || Passes(r));
    if (accepted) break;
    ix.SetPosition(at);
    r = ix.Next();
  }
  if (accepted) {
    std::memcpy(search.data(), probe_.data(), search.size());
    // The Find above has already put the current index on r, so taking the record completes the
    // move.
    if (move) {
      atFirst_ = atLast_ = false;
      TakeRecord(r);
      return true;
    }
  }
  // Without a move the tries above may have left the current index on another record, so it is
  // brought back to the current one.
  SyncIndexPosition();
  return accepted;
}

}  // namespace flat
