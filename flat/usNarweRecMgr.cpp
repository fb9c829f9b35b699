/*
 * Reads and writes the fixed-length records of one file by number, through two levels of copies in
 * memory, and tracks which records are free. OpenRecordFile has to come first, since it sizes the
 * buffers and sets the record count the range checks use. A fetch tries its pool slot, then the
 * record cache, then the file, and uses either copy only while the pool is trusted. Single-record
 * writes end in WriteRaw, which refreshes both copies; GrowFreeList and Truncate change the file
 * length and drop the affected copies themselves. WriteFreeChain puts the free list held in memory
 * back into the file as a linked chain.
 */
#include "flat/usNarweRecMgr.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "flat/usNarweConst.h"
#include "flat/usNarweRecord.h"

namespace flat {

namespace {
std::size_t Align4(std::size_t n) { return (n + 3) & ~std::size_t(3); }
}  // namespace

// Halving from 32 keeps the count a power of two, which SlotOf needs for its mask. For 4000-byte
// records a slot takes 4007 bytes: 32 slots make 128224, over the limit, and 16 make 64112, or
// 64128 once aligned, so the result is 16. One slot is the floor however long the record is.
int PoolSlotsFor(std::int32_t recordLength) {
  const std::size_t perSlot = std::size_t(recordLength) + 7;
  int slots = TnrwRecMgr::kInitialPoolSlots;
  std::size_t size = perSlot * std::size_t(slots);
  // The aligned stride can add up to three bytes a slot; keep that below the limit as well.
  while (slots > 1 && (size >= TnrwRecMgr::kPoolLimit ||
                       Align4(perSlot) * std::size_t(slots) > TnrwRecMgr::kPoolLimit)) {
    size /= 2;
    slots /= 2;
  }
  return slots;
}

TnrwRecMgr::~TnrwRecMgr() = default;

void TnrwRecMgr::IoError(std::int32_t n) const {
  throw ENarweRecMgrError(NwdIoErrorText(n, recordCount_));
}

// Any file already open is closed first, even if the new one is then refused.
void TnrwRecMgr::OpenRecordFile(const std::string& name, std::int32_t recordLength, bool readOnly) {
  CloseRecordFile();
  if (recordLength < kMinRecordLength) throw ENarweRecMgrError(kMsgNwdIoError);
  stride_ = Align4(std::size_t(recordLength) + 7);
  int slots = PoolSlotsFor(recordLength);
  for (;;) {
    try {
      pool_.assign(stride_ * std::size_t(slots), 0);
      break;
    } catch (const std::bad_alloc&) {
      // Halving on a failed allocation keeps the power of two; only when a single slot cannot be
      // had does the open fail.
      if (slots <= 1) throw ENarweRecMgrError(kMsgRecordCacheInvalid);
      slots /= 2;
    }
  }
  poolSlots_ = slots;
  slots_.assign(std::size_t(slots), Slot{});
  work_.assign(stride_ * wbCount, 0);

  platform::FileError err = platform::FileError::None;
  file_ = platform::File::Open(name, readOnly ? platform::FileAccess::Read : platform::FileAccess::ReadWrite,
                               platform::FileShare::DenyNone, platform::FileDisposition::OpenExisting, &err);
  if (!file_) {
    pool_.clear();
    work_.clear();
    throw ENarweRecMgrError(kMsgNwdIoError);
  }
  fileName_ = name;
  recordLength_ = recordLength;
  readOnly_ = readOnly;
  const std::int64_t size = file_->Size();
  // The count has to fit the 32-bit record numbers. The division ignores an incomplete record at
  // the end: 1005 bytes at length 100 count as 10 records.
  if (size < 0 || size / recordLength > INT32_MAX) {
    CloseRecordFile();
    throw ENarweRecMgrError(kMsgNwdIoError);
  }
  recordCount_ = std::int32_t(size / recordLength);
  lastRecord_ = -2;
  freeList_.clear();
  freeMark_.assign(std::size_t(recordCount_), false);
  ClearRecordCache();
}

void TnrwRecMgr::CloseRecordFile() {
  file_.reset();
  pool_.clear();
  slots_.clear();
  work_.clear();
  poolSlots_ = 0;
  recordCount_ = 0;
  lastRecord_ = -2;
  freeList_.clear();
  freeMark_.clear();
  ClearRecordCache();
}

void TnrwRecMgr::ClearRecordCache() {
  cacheTag_.clear();
  cache_.clear();
}

// The tag decides whether the slot really holds n, because records share slots: with 64 slots,
// records 5 and 69 both map to slot 5.
bool TnrwRecMgr::FromRecordCache(std::int32_t n, std::uint8_t* buffer) {
  if (!trustPool_ || cacheTag_.empty()) return false;
  const std::size_t slot = std::size_t(n) % cacheTag_.size();
  if (cacheTag_[slot] != n) return false;
  std::memcpy(buffer, cache_.data() + slot * std::size_t(recordLength_), std::size_t(recordLength_));
  return true;
}

bool TnrwRecMgr::EnsureRecordCache() {
  if (!trustPool_ || recordLength_ <= 0) return false;
  const std::size_t len = std::size_t(recordLength_);
  const std::size_t most = std::max<std::size_t>(1, kRecordCacheLimit / len);
  // Example: 100 records of 200 bytes get 200 slots, and the cache is next resized when the file
  // passes 200 records. Once the size limit is reached it stays put and records displace each
  // other.
  if (cacheTag_.size() < most && cacheTag_.size() < std::size_t(recordCount_)) {
    // Grow to twice the file (at least 64 records): the slots are renumbered, so start empty.
    const std::size_t slots = std::min(most, std::max<std::size_t>(64, 2 * std::size_t(recordCount_)));
    cacheTag_.assign(slots, -1);
    cache_.resize(slots * len);
  }
  return !cacheTag_.empty();
}

void TnrwRecMgr::ToRecordCache(std::int32_t n, const std::uint8_t* buffer) {
  if (!EnsureRecordCache()) return;
  const std::size_t len = std::size_t(recordLength_);
  const std::size_t slot = std::size_t(n) % cacheTag_.size();
  std::memcpy(cache_.data() + slot * len, buffer, len);
  cacheTag_[slot] = n;
}

void TnrwRecMgr::ForgetCached(std::int32_t n) {
  if (cacheTag_.empty() || n < 0) return;
  const std::size_t slot = std::size_t(n) % cacheTag_.size();
  if (cacheTag_[slot] == n) cacheTag_[slot] = -1;
}

void TnrwRecMgr::ReadRaw(std::int32_t n, std::uint8_t* buffer) {
  if (!file_ || n < 0 || n >= recordCount_ || buffer == nullptr) IoError(n);
  const std::int64_t got =
      file_->ReadAt(std::uint64_t(n) * std::uint64_t(recordLength_), buffer, std::size_t(recordLength_));
  if (got != recordLength_) {
    lastRecord_ = -2;
    IoError(n);
  }
  lastRecord_ = n;
}

// Both copies of the record are invalidated before the write and made current again only after it
// succeeds, so a short write cannot leave a copy that claims to match the file.
void TnrwRecMgr::WriteRaw(std::int32_t n, const std::uint8_t* buffer) {
  if (!file_ || n < 0 || n >= recordCount_ || buffer == nullptr || readOnly_) IoError(n);
  Slot* s = poolSlots_ ? &SlotOf(n) : nullptr;
  if (s && s->record == n) s->current = false;
  ForgetCached(n);
  const std::int64_t put =
      file_->WriteAt(std::uint64_t(n) * std::uint64_t(recordLength_), buffer, std::size_t(recordLength_));
  if (put != recordLength_) {
    lastRecord_ = -2;
    IoError(n);
  }
  lastRecord_ = n;
  ToRecordCache(n, buffer);
  if (s && s->record == n) {
    std::uint8_t* slot = SlotBuffer(n);
    // Store passes the slot's own buffer, and memcpy must not be given overlapping ranges.
    if (slot != buffer) std::memcpy(slot, buffer, std::size_t(recordLength_));
    s->current = true;
  }
}

void TnrwRecMgr::ReadRecord(std::int32_t n, std::uint8_t* buffer) {
  std::uint8_t* p = Fetch(n);
  std::memcpy(buffer, p, std::size_t(recordLength_));
  Release(n);
}

void TnrwRecMgr::ReadForFetch(std::int32_t n, std::uint8_t* buffer) {
  const std::size_t len = std::size_t(recordLength_);
  const std::int32_t per = std::int32_t(std::max<std::size_t>(1, kReadAheadBytes / len));
  // A miss right after the previous one, or a cache large enough for the whole file, justifies a
  // run. EnsureRecordCache has to come before the size test, as it may enlarge the cache.
  const bool run = per > 1 && n >= 0 && n < recordCount_ && EnsureRecordCache() &&
                   (cacheTag_.size() >= std::size_t(recordCount_) || n == missEnd_);
  if (!run) {
    ReadRaw(n, buffer);
    ToRecordCache(n, buffer);
    missEnd_ = n + 1;
    return;
  }
  // Runs start at multiples of their length, so a walk backwards is served as well as one
  // forwards; the cache holds at least one run, and the file's bytes are what it keeps.
  const std::int32_t first = n - n % per;
  const std::int32_t count = std::min(per, recordCount_ - first);
  const std::size_t want = len * std::size_t(count);
  run_.resize(want);
  const std::int64_t got = file_->ReadAt(std::uint64_t(first) * len, run_.data(), want);
  lastRecord_ = -2;
  if (got != std::int64_t(want)) IoError(n);
  for (std::int32_t i = 0; i < count; ++i) ToRecordCache(first + i, run_.data() + len * std::size_t(i));
  std::memcpy(buffer, run_.data() + len * std::size_t(n - first), len);
  missEnd_ = first + count;
}

void TnrwRecMgr::WriteRecord(std::int32_t n, const std::uint8_t* buffer) { WriteRaw(n, buffer); }

// Each successful call adds a lock that the caller must give back with Release. The pointer leads
// into the pool, and once the slot is unlocked another record may overwrite it.
std::uint8_t* TnrwRecMgr::Fetch(std::int32_t n) {
  if (!file_ || n < 0 || n >= recordCount_) IoError(n);
  Slot& s = SlotOf(n);
  std::uint8_t* buf = SlotBuffer(n);
  // With 32 slots, records 3 and 35 share slot 3; a locked slot is never handed to the other
  // record, because its holder still uses the bytes.
  if (s.record != n && s.locks > 0) throw ENarweRecMgrError(kMsgRecordCacheInvalid);
  if (s.record != n) {
    s.record = -1;
    s.locks = 0;
    s.current = false;
  }
  if (!(trustPool_ && s.current)) {
    s.current = false;
    if (!FromRecordCache(n, buf)) {
      try {
        ReadForFetch(n, buf);
      } catch (...) {
        // The buffer may be partly overwritten by now. With no locks the slot is emptied; with
        // locks it keeps its number so that earlier holders can still call Release.
        if (s.locks == 0) s.record = -1;
        throw;
      }
    }
    s.current = true;
  }
  // A free record is refused without taking a lock, so the caller has nothing to release after the
  // exception.
  if (IsFreeRecord(buf)) {
    if (s.locks == 0) s.record = -1;
    IoError(n);
  }
  s.record = n;
  ++s.locks;
  return buf;
}

void TnrwRecMgr::Release(std::int32_t n) {
  if (poolSlots_ == 0 || n < 0) throw ENarweRecMgrError(kMsgRecordCacheInvalid);
  Slot& s = SlotOf(n);
  if (s.record != n || s.locks <= 0) throw ENarweRecMgrError(kMsgRecordCacheInvalid);
  // The record stays in its slot at zero locks, so a later fetch in a trusted pool can still be
  // served from it.
  --s.locks;
}

// Leaves the slot locked on success, so the caller owes a Release just as after Fetch.
void TnrwRecMgr::Store(std::int32_t n, const std::uint8_t* buffer) {
  if (poolSlots_ == 0 || n < 0) IoError(n);
  Slot& s = SlotOf(n);
  if (s.record != n && s.locks > 0) throw ENarweRecMgrError(kMsgRecordCacheInvalid);
  if (s.record != n) {
    s.locks = 0;
    s.current = false;
  }
  // The slot has to name n before WriteRaw runs, since WriteRaw marks as current only a slot that
  // already belongs to the record.
  s.record = n;
  ++s.locks;
  std::uint8_t* buf = SlotBuffer(n);
  if (buf != buffer) std::memcpy(buf, buffer, std::size_t(recordLength_));
  try {
    WriteRaw(n, buf);
  } catch (...) {
    --s.locks;
    throw;
  }
}

void TnrwRecMgr::Forget(std::int32_t n) {
  if (poolSlots_ == 0 || n < 0) throw ENarweRecMgrError(kMsgRecordCacheInvalid);
  Slot& s = SlotOf(n);
  if (s.record != n || s.locks != 0) throw ENarweRecMgrError(kMsgRecordCacheInvalid);
  s.record = -1;
  s.current = false;
}

// Drops locks too: a Release for a record fetched before this call throws, so no fetched pointer
// should be in use here.
void TnrwRecMgr::ResetPool() {
  for (Slot& s : slots_) s = Slot{};
  ClearRecordCache();
}

void TnrwRecMgr::Truncate(std::int32_t k) {
  if (!file_ || readOnly_) throw ENarweRecMgrError(kMsgNwdIoError);
  if (k < 0 || k > recordCount_) k = recordCount_;
  // With 100 records and k = 10, keep is 90 and records 90 to 99 disappear from the cache, the
  // file, the pool and the free list.
  const std::int32_t keep = recordCount_ - k;
  for (std::int32_t& tag : cacheTag_)
    if (tag >= keep) tag = -1;
  if (!file_->SetSize(std::uint64_t(keep) * std::uint64_t(recordLength_)))
    throw ENarweRecMgrError(kMsgNwdIoError);
  for (Slot& s : slots_)
    if (s.record >= keep) s = Slot{};
  recordCount_ = keep;
  lastRecord_ = -2;
  freeMark_.resize(std::size_t(keep));
  std::erase_if(freeList_, [keep](std::int32_t r) { return r >= keep; });
}

std::int32_t TnrwRecMgr::VerifiedCount() {
  if (!file_) throw ENarweRecMgrError(kMsgNwdIoError);
  const std::int64_t size = file_->Size();
  if (size < 0 || size / recordLength_ != recordCount_) throw ENarweRecMgrError(kMsgNwdIoError);
  return recordCount_;
}

void TnrwRecMgr::SetFreeMark(std::int32_t n, bool on) {
  if (n >= 0 && std::size_t(n) < freeMark_.size()) freeMark_[std::size_t(n)] = on;
}

bool TnrwRecMgr::IsInFreeList(std::int32_t n) const {
  return n >= 0 && std::size_t(n) < freeMark_.size() && freeMark_[std::size_t(n)];
}

// The mark makes the duplicate test independent of the list's length, which is why list and marks
// have to change together.
void TnrwRecMgr::AddFree(std::int32_t n) {
  if (n < 0 || n >= recordCount_ || IsInFreeList(n)) IoError(n);
  freeList_.push_back(n);
  SetFreeMark(n, true);
}

// Only the list changes. The record in the file keeps its free mark, so Fetch refuses it until a
// live image has been written.
std::int32_t TnrwRecMgr::TakeFirstFree() {
  if (freeList_.empty()) throw ENarweRecMgrError(kMsgNwdIoError);
  std::int32_t n = freeList_.front();
  freeList_.pop_front();
  SetFreeMark(n, false);
  return n;
}

void TnrwRecMgr::RemoveFree(std::int32_t n) {
  if (!IsInFreeList(n)) return;
  // The head is tested first because removing it avoids a search through the whole list.
  if (!freeList_.empty() && freeList_.front() == n)
    freeList_.pop_front();
  else
    std::erase(freeList_, n);
  SetFreeMark(n, false);
}

void TnrwRecMgr::ClearFreeList() {
  freeList_.clear();
  std::fill(freeMark_.begin(), freeMark_.end(), false);
}

void TnrwRecMgr::SortFreeList() { std::sort(freeList_.begin(), freeList_.end()); }

// Drops entries from the end of the list; the records themselves are not touched in the file.
void TnrwRecMgr::KeepFirstFree(std::size_t count) {
  while (freeList_.size() > count) {
    SetFreeMark(freeList_.back(), false);
    freeList_.pop_back();
  }
}

void TnrwRecMgr::GrowFreeList() {
  const std::int32_t count = VerifiedCount();
  if (readOnly_ || count > INT32_MAX - kFreeGrowth) throw ENarweRecMgrError(kMsgNwdIoError);
  const std::size_t len = std::size_t(recordLength_);
  std::vector<std::uint8_t> block(len * kFreeGrowth, 0);
  // With count 100 the new records are 100 to 109, each pointing to the next and 109 holding -1.
  for (int i = 0; i < kFreeGrowth; ++i)
    MakeFreeRecord(block.data() + len * std::size_t(i), recordLength_,
                   i + 1 < kFreeGrowth ? count + i + 1 : -1);
  for (int i = 0; i < kFreeGrowth; ++i) ForgetCached(count + i);
  const std::int64_t put = file_->WriteAt(std::uint64_t(count) * len, block.data(), block.size());
  lastRecord_ = -2;
  if (put != std::int64_t(block.size())) {
    // Cuts a partial append back to the old length, so that VerifiedCount still agrees with the
    // file.
    file_->SetSize(std::uint64_t(count) * len);
    throw ENarweRecMgrError(kMsgNwdIoError);
  }
  for (Slot& s : slots_)
    if (s.record >= count) s = Slot{};
  // The count and the marks must grow before AddFree, which checks the record number against the
  // count.
  recordCount_ = count + kFreeGrowth;
  freeMark_.resize(std::size_t(recordCount_), false);
  // The old tail has to be noted before AddFree appends behind it; it is then rewritten to point
  // to the first new record, joining the two chains.
  const bool hadLast = !freeList_.empty();
  const std::int32_t last = hadLast ? freeList_.back() : -1;
  for (int i = 0; i < kFreeGrowth; ++i) AddFree(count + i);
  if (hadLast) {
    std::uint8_t* w = Work(wbScratch);
    MakeFreeRecord(w, recordLength_, count);
    WriteRaw(last, w);
  }
}

// A bad head is an error, while a bad next word just ends the walk. The list check stops loops:
// for a chain 4, 7, 4 with count 5, the second 4 throws. ReadRaw is needed because Fetch refuses
// free records.
void TnrwRecMgr::LoadFreeChain(std::int32_t count, std::int32_t head) {
  ClearFreeList();
  if (count <= 0 || head == -1) return;
  std::uint8_t* w = Work(wbScratch);
  std::int32_t cur = head;
  // Every record taken into the list is read and must be free; the walk ends after count
  // records or at a next word outside the file, and a record met twice is damage.
  for (std::int32_t taken = 0;;) {
    if (cur < 0 || cur >= recordCount_ || IsInFreeList(cur)) IoError(cur);
    ReadRaw(cur, w);
    if (!IsFreeRecord(w)) IoError(cur);
    AddFree(cur);
    if (++taken >= count) break;
    const std::int32_t next = FreeRecordNext(w);
    if (next < 0 || next >= recordCount_) break;
    cur = next;
  }
}

// Ignores the chain and goes by each record's mark, reading the file directly; 100-byte records
// come 655 at a time.
void TnrwRecMgr::RescanFreeRecords() {
  ClearFreeList();
  const std::size_t len = std::size_t(recordLength_);
  // Read in large runs: a rescan visits every record of the file.
  const std::int32_t per = std::max<std::int32_t>(1, std::int32_t((1 << 16) / len));
  std::vector<std::uint8_t> run(len * std::size_t(per));
  for (std::int32_t n = 0; n < recordCount_; n += per) {
    const std::int32_t k = std::min(per, recordCount_ - n);
    const std::size_t want = len * std::size_t(k);
    if (file_->ReadAt(std::uint64_t(n) * len, run.data(), want) != std::int64_t(want)) IoError(n);
    for (std::int32_t i = 0; i < k; ++i)
      if (IsFreeRecord(run.data() + len * std::size_t(i))) AddFree(n + i);
  }
  lastRecord_ = -2;
}

// A list of 4, 9, 2 gives 4 pointing to 9, 9 to 2, and 2 holding -1. The head and the count, which
// LoadFreeChain takes as arguments, are not stored here.
void TnrwRecMgr::WriteFreeChain() {
  std::uint8_t* w = Work(wbScratch);
  for (std::size_t i = 0; i < freeList_.size(); ++i) {
    MakeFreeRecord(w, recordLength_, i + 1 < freeList_.size() ? freeList_[i + 1] : -1);
    WriteRaw(freeList_[i], w);
  }
}

}  // namespace flat
