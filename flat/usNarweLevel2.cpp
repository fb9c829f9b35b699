/*
 * Stores the second-level list of an index as a flat array of entries, each with a Node, a
 * FirstRec and, in the large layout, a key prefix. TKeyBufSecondIndex keeps a count block followed
 * by blocks of entries, works through a single loaded block, and holds the first entry of each
 * block in memory. TIndex2V1 has no count or prefix in its file and keeps the whole list in
 * memory. In both, Open must come first, since it fills the in-memory state that the other methods
 * check positions against. Changes are written to the file object before the changing method
 * returns.
 */
#include "flat/usNarweLevel2.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "flat/usNarweConst.h"
#include "platform/Bytes.h"

namespace flat {

namespace {

// The large list reports with the platform's base exception, the small one with the engine's.
[[noreturn]] void L2Corrupted() { throw Exception(kMsgIndexCorrupted); }
// Appends the offending position and the entry count to the message, so reading position 7 of a
// 5-entry list ends in "idx L2 code 7 5".
[[noreturn]] void L2Outside(std::int32_t i, std::int32_t count) {
  throw Exception(std::string(kMsgIndexCorrupted) + "idx L2 code " + std::to_string(i) + " " +
                  std::to_string(count));
}
constexpr std::size_t kL2CachePages = 16;

[[noreturn]] void SmallCorrupted() { throw ENarweDBError(kMsgIndexCorrupted); }

// Passes on a null result instead of raising, because the two Open methods report it with
// different exception types.
std::unique_ptr<platform::File> OpenList(const std::string& name, bool readOnly) {
  return platform::File::Open(name, readOnly ? platform::FileAccess::Read : platform::FileAccess::ReadWrite,
                              platform::FileShare::DenyNone, platform::FileDisposition::OpenExisting);
}

// Entry image: Node at byte 0, FirstRec at byte 4, the 12 prefix bytes from byte 8. StoreEntry
// must keep the same offsets.
TLevel2Entry LoadEntry(const std::uint8_t* p) {
  TLevel2Entry e;
  e.Node = platform::LoadI32(p);
  e.FirstRec = platform::LoadI32(p + 4);
  std::memcpy(e.Prefix.data(), p + 8, kKeyPrefixSize);
  return e;
}
void StoreEntry(std::uint8_t* p, const TLevel2Entry& e) {
  platform::StoreI32(p, e.Node);
  platform::StoreI32(p + 4, e.FirstRec);
  std::memcpy(p + 8, e.Prefix.data(), kKeyPrefixSize);
}
// The prefix counts too, so LoadBlock also notices a block whose first entry differs only there.
bool SameEntry(const TLevel2Entry& a, const TLevel2Entry& b) {
  return a.Node == b.Node && a.FirstRec == b.FirstRec && a.Prefix == b.Prefix;
}

// The one entry an index without records still has. Both Clear methods and CreateEmptyLevel2File
// take it from here, so a cleared list and a newly created one start out alike.
TLevel2Entry EmptyIndexEntry() {
  TLevel2Entry e;
  e.Node = 2;
  e.FirstRec = -1;
  return e;
}

// Nodes that are not in the map keep their number.
std::int32_t RenumberedNode(const std::map<std::int32_t, std::int32_t>& map, std::int32_t node) {
  auto it = map.find(node);
  return it == map.end() ? node : it->second;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Large layout

std::int32_t TKeyBufSecondIndex::BlockCount() const {
  // Rounds up, so a partly filled last block counts. The count block at the start of the file is
  // not included; entry blocks are numbered from 1.
  return (count_ + kL2EntriesPerBlock - 1) / kL2EntriesPerBlock;
}

void TKeyBufSecondIndex::Open(const std::string& name, bool readOnly) {
  readOnly_ = readOnly;
  auto file = OpenList(name, readOnly);
  if (!file) L2Corrupted();
  // The list itself holds one block; the pages below it spare the reloads.
  file_ = std::make_unique<TCachedFile>(std::move(file), kL2CachePages);
  const std::int64_t size = file_->Size();
  std::uint8_t word[4];
  if (size < kL2BlockSize || file_->ReadAt(0, word, 4) != 4) L2Corrupted();
  const std::int32_t count = platform::LoadI32(word);
  // At least the leaf of an empty index, and no more entries than the file has blocks for.
  const std::int64_t blocksInFile = size / kL2BlockSize - 1;
  // The sum is done in 64 bits because a damaged count near INT32_MAX would overflow 32. A file of
  // just the count block gives blocksInFile 0 and is refused, as even one entry needs a block.
  if (count < 1 || (std::int64_t(count) + kL2EntriesPerBlock - 1) / kL2EntriesPerBlock > blocksInFile)
    L2Corrupted();
  count_ = count;
  block_.assign(kL2BlockSize, 0);
  // No block is loaded yet; the zeroed buffer must not pass for one.
  blockNo_ = -1;
  header_.clear();
  std::uint8_t first[kL2EntrySize];
  // Collects the first entry of each block. header_[b - 1] belongs to block b, and Read, Probe,
  // Delete and LoadBlock rely on that offset.
  for (std::int32_t b = 1; b <= BlockCount(); ++b) {
    if (file_->ReadAt(std::uint64_t(b) * kL2BlockSize, first, kL2EntrySize) != kL2EntrySize)
      L2Corrupted();
    header_.push_back(LoadEntry(first));
  }
  position = 0;
}

void TKeyBufSecondIndex::Close() {
  file_.reset();
  header_.clear();
  blockNo_ = -1;
  // With a count of 0, CheckPosition rejects every position, so Read, Write and Delete raise
  // before they reach the released file.
  count_ = 0;
}

void TKeyBufSecondIndex::CheckPosition(std::int32_t i, std::int32_t limit) const {
  if (i < 0 || i >= limit) L2Outside(i, count_);
}

// Makes block b the one in block_. Changes made through SetSlot must have gone through StoreBlock
// before this is called for another block, because the buffer is simply overwritten.
void TKeyBufSecondIndex::LoadBlock(std::int32_t b) {
  if (blockNo_ == b) return;
  // Forgotten before the read: if the read or the check below raises, the half-replaced buffer is
  // not taken for the old block on the next call.
  blockNo_ = -1;
  if (file_->ReadAt(std::uint64_t(b) * kL2BlockSize, block_.data(), kL2BlockSize) != kL2BlockSize)
    L2Corrupted();
  // The in-memory copy of each block's first entry must agree with the block.
  if (!SameEntry(Slot(0), header_.at(std::size_t(b - 1)))) L2Corrupted();
  blockNo_ = b;
}

void TKeyBufSecondIndex::StoreBlock() {
  if (file_->WriteAt(std::uint64_t(blockNo_) * kL2BlockSize, block_.data(), kL2BlockSize) !=
      kL2BlockSize)
    L2Corrupted();
  // Keeps the in-memory first entry in step with the block; otherwise the next LoadBlock of it
  // would report corruption. The header_ slot must already exist, so Insert and Clear add it
  // before storing a new block.
  header_.at(std::size_t(blockNo_ - 1)) = Slot(0);
}

void TKeyBufSecondIndex::WriteCount() {
  std::uint8_t word[4];
  platform::StoreI32(word, count_);
  if (file_->WriteAt(0, word, 4) != 4) L2Corrupted();
}

TLevel2Entry TKeyBufSecondIndex::Slot(std::int32_t s) const {
  return LoadEntry(block_.data() + std::size_t(s) * kL2EntrySize);
}
void TKeyBufSecondIndex::SetSlot(std::int32_t s, const TLevel2Entry& e) {
  StoreEntry(block_.data() + std::size_t(s) * kL2EntrySize, e);
}

TLevel2Entry TKeyBufSecondIndex::Read(std::int32_t i) {
  CheckPosition(i, count_);
  // A block's first entry is held in memory: every search starts with entry 0, and this
  // keeps it from reloading block 1 each time.
  if (i % kL2EntriesPerBlock == 0) return header_.at(std::size_t(i / kL2EntriesPerBlock));
  LoadBlock(i / kL2EntriesPerBlock + 1);
  return Slot(i % kL2EntriesPerBlock);
}

// Loads the block even for a first entry that Read would serve from memory, since the whole block
// is written back.
void TKeyBufSecondIndex::Write(std::int32_t i, const TLevel2Entry& e) {
  CheckPosition(i, count_);
  LoadBlock(i / kL2EntriesPerBlock + 1);
  SetSlot(i % kL2EntriesPerBlock, e);
  StoreBlock();
}

// A node or firstRec of -1 and a null prefix mean "leave as it is". A FirstRec of -1 can therefore
// not be set here, only through Write.
void TKeyBufSecondIndex::Update(std::int32_t i, std::int32_t node, std::int32_t firstRec,
                                const TKeyPrefix* prefix) {
  TLevel2Entry e = Read(i);
  if (node != -1) e.Node = node;
  if (firstRec != -1) e.FirstRec = firstRec;
  if (prefix) e.Prefix = *prefix;
  Write(i, e);
}

// Picks the entry a binary search over lo..hi looks at next and returns its position, which need
// not be the middle. The caller must go on from the returned value.
std::int32_t TKeyBufSecondIndex::Probe(std::int32_t lo, std::int32_t hi, TLevel2Entry& entry) {
  // Rounds up, so for lo < hi the result is always above lo: 4 and 5 give 5. A search that
  // continues with lo = mid still makes progress.
  std::int32_t mid = (lo + hi + 1) / 2;
  // A block's first entry is held in memory: prefer it when it lies strictly inside.
  const std::int32_t m = (mid + kL2EntriesPerBlock / 2) / kL2EntriesPerBlock * kL2EntriesPerBlock;
  // If a block held 100 entries, lo 0 and hi 180 would give mid 90 and m 100, and entry 100 would
  // be answered without touching the file.
  if (m > lo && m < hi && m < count_) {
    entry = header_.at(std::size_t(m / kL2EntriesPerBlock));
    return m;
  }
  entry = Read(mid);
  return mid;
}

// Puts the entry before position i; i equal to the count appends. Later entries move up by one,
// which rewrites every block from the one holding i to the end.
void TKeyBufSecondIndex::Insert(std::int32_t i, const TLevel2Entry& entry) {
  if (i < 0 || i > count_) L2Outside(i, count_);
  const std::int32_t blocks = BlockCount();
  std::int32_t b = i / kL2EntriesPerBlock + 1;
  std::int32_t s = i % kL2EntriesPerBlock;
  TLevel2Entry carry = entry;
  // Every block but the last stays full: a full block hands its last entry on to the next.
  for (;;) {
    // Reached when appending behind a full last block, or when that block has just handed on its
    // last entry. The list grows by a block holding only the carried entry.
    if (b > blocks) {
      std::fill(block_.begin(), block_.end(), 0);
      blockNo_ = b;
      header_.push_back(carry);
      SetSlot(0, carry);
      StoreBlock();
      break;
    }
    LoadBlock(b);
    const std::int32_t inBlock = b < blocks ? kL2EntriesPerBlock : count_ - (blocks - 1) * kL2EntriesPerBlock;
    if (inBlock == kL2EntriesPerBlock) {
      // Saved before the move overwrites it. With four slots a b c d, inserting x at slot 1 leaves
      // a x b c and carries d to slot 0 of the next block.
      TLevel2Entry last = Slot(kL2EntriesPerBlock - 1);
      std::memmove(block_.data() + std::size_t(s + 1) * kL2EntrySize, block_.data() + std::size_t(s) * kL2EntrySize,
                   std::size_t(kL2EntriesPerBlock - 1 - s) * kL2EntrySize);
      SetSlot(s, carry);
      StoreBlock();
      carry = last;
      ++b;
      s = 0;
      continue;
    }
    std::memmove(block_.data() + std::size_t(s + 1) * kL2EntrySize, block_.data() + std::size_t(s) * kL2EntrySize,
                 std::size_t(inBlock - s) * kL2EntrySize);
    SetSlot(s, carry);
    StoreBlock();
    break;
  }
  // Raised only after the loop, which works out the fill of the last block from the old count.
  ++count_;
  WriteCount();
}

void TKeyBufSecondIndex::Delete(std::int32_t i) {
  CheckPosition(i, count_);
  const std::int32_t blocks = BlockCount();
  std::int32_t b = i / kL2EntriesPerBlock + 1;
  std::int32_t s = i % kL2EntriesPerBlock;
  // The first entry of the next block moves into the last slot, so blocks stay full.
  for (;;) {
    LoadBlock(b);
    const std::int32_t inBlock = b < blocks ? kL2EntriesPerBlock : count_ - (blocks - 1) * kL2EntriesPerBlock;
    std::memmove(block_.data() + std::size_t(s) * kL2EntrySize, block_.data() + std::size_t(s + 1) * kL2EntrySize,
                 std::size_t(inBlock - 1 - s) * kL2EntrySize);
    if (b < blocks) {
      // header_[b] is the first entry of block b + 1. It is still the old one, because that block
      // is changed only in the next round, where s = 0 removes it there.
      SetSlot(kL2EntriesPerBlock - 1, header_.at(std::size_t(b)));
      StoreBlock();
      ++b;
      s = 0;
      continue;
    }
    std::memset(block_.data() + std::size_t(inBlock - 1) * kL2EntrySize, 0, kL2EntrySize);
    if (inBlock == 1) {
      // The last block is left empty: cut it off the file.
      header_.pop_back();
      // The buffer still holds the block being cut off, so it must not be found again under that
      // number.
      blockNo_ = -1;
      // Keeps the count block and blocks 1 to b - 1: dropping block 3 leaves three blocks in the
      // file.
      if (!file_->SetSize(std::uint64_t(b) * kL2BlockSize)) L2Corrupted();
    } else {
      StoreBlock();
    }
    break;
  }
  --count_;
  WriteCount();
}

// Replaces oldNodes[k] by newNodes[k] and returns how many entries changed. Each entry is looked
// up once against its original number, so a swap such as 5 to 7 and 7 to 5 comes out right.
// Surplus elements of the longer list are ignored, and for a repeated old number the last pair
// counts.
std::int32_t TKeyBufSecondIndex::Renumber(const std::vector<std::int32_t>& oldNodes,
                                          const std::vector<std::int32_t>& newNodes) {
  std::map<std::int32_t, std::int32_t> map;
  for (std::size_t k = 0; k < oldNodes.size() && k < newNodes.size(); ++k) map[oldNodes[k]] = newNodes[k];
  std::int32_t changed = 0;
  for (std::int32_t b = 1; b <= BlockCount(); ++b) {
    LoadBlock(b);
    const std::int32_t inBlock = std::min(kL2EntriesPerBlock, count_ - (b - 1) * kL2EntriesPerBlock);
    bool dirty = false;
    for (std::int32_t s = 0; s < inBlock; ++s) {
      TLevel2Entry e = Slot(s);
      std::int32_t n = RenumberedNode(map, e.Node);
      if (n != e.Node) {
        e.Node = n;
        SetSlot(s, e);
        dirty = true;
        ++changed;
      }
    }
    if (dirty) StoreBlock();
  }
  return changed;
}

void TKeyBufSecondIndex::Clear() {
  std::fill(block_.begin(), block_.end(), 0);
  count_ = 1;
  // The buffer is borrowed for the count block here. Number 0 is never asked of LoadBlock, so this
  // content cannot be mistaken for entries.
  blockNo_ = 0;
  platform::StoreI32(block_.data(), count_);
  if (file_->WriteAt(0, block_.data(), kL2BlockSize) != kL2BlockSize) L2Corrupted();
  std::fill(block_.begin(), block_.end(), 0);
  const TLevel2Entry e = EmptyIndexEntry();
  // Must precede StoreBlock, which updates header_[0].
  header_.assign(1, e);
  blockNo_ = 1;
  SetSlot(0, e);
  StoreBlock();
  if (!file_->SetSize(2 * kL2BlockSize)) L2Corrupted();
  position = 0;
}

// ---------------------------------------------------------------------------------------
// Small layout

void TIndex2V1::Open(const std::string& name, bool readOnly) {
  readOnly_ = readOnly;
  file_ = OpenList(name, readOnly);
  if (!file_) SmallCorrupted();
  const std::int64_t size = file_->Size();
  const std::int64_t count = size / kL2SmallEntrySize;
  // The count comes from the file size alone, and bytes short of a full entry at the end are
  // ignored. The upper limit keeps lo + hi + 1 in Probe within 32 bits for positions in the opened
  // list.
  if (count < 1 || count > INT32_MAX / 2) SmallCorrupted();
  std::vector<std::uint8_t> bytes(std::size_t(count) * kL2SmallEntrySize);
  if (file_->ReadAt(0, bytes.data(), bytes.size()) != std::int64_t(bytes.size())) SmallCorrupted();
  entries_.resize(std::size_t(count));
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    entries_[i].Node = platform::LoadI32(bytes.data() + i * kL2SmallEntrySize);
    entries_[i].FirstRec = platform::LoadI32(bytes.data() + i * kL2SmallEntrySize + 4);
  }
  count_ = std::int32_t(count);
  position = 0;
}

void TIndex2V1::Close() {
  file_.reset();
  entries_.clear();
  count_ = 0;
}

void TIndex2V1::CheckPosition(std::int32_t i, std::int32_t limit) const {
  if (i < 0 || i >= limit) SmallCorrupted();
}

// Writes entries i to the end in one go, since inserting or deleting shifts everything behind the
// position. With i equal to the count, as after deleting the last entry, there is nothing to
// write.
void TIndex2V1::WriteFrom(std::int32_t i) {
  std::vector<std::uint8_t> bytes((entries_.size() - std::size_t(i)) * kL2SmallEntrySize);
  for (std::size_t k = std::size_t(i); k < entries_.size(); ++k) {
    std::uint8_t* p = bytes.data() + (k - std::size_t(i)) * kL2SmallEntrySize;
    platform::StoreI32(p, entries_[k].Node);
    platform::StoreI32(p + 4, entries_[k].FirstRec);
  }
  if (!bytes.empty() &&
      file_->WriteAt(std::uint64_t(i) * kL2SmallEntrySize, bytes.data(), bytes.size()) !=
          std::int64_t(bytes.size()))
    SmallCorrupted();
}

TLevel2Entry TIndex2V1::Read(std::int32_t i) {
  CheckPosition(i, count_);
  return entries_[std::size_t(i)];
}

void TIndex2V1::Write(std::int32_t i, const TLevel2Entry& e) {
  CheckPosition(i, count_);
  // Only the two stored fields are taken over; a prefix in e is dropped, as this layout has no
  // place for it.
  entries_[std::size_t(i)].Node = e.Node;
  entries_[std::size_t(i)].FirstRec = e.FirstRec;
  std::uint8_t p[kL2SmallEntrySize];
  platform::StoreI32(p, e.Node);
  platform::StoreI32(p + 4, e.FirstRec);
  if (file_->WriteAt(std::uint64_t(i) * kL2SmallEntrySize, p, kL2SmallEntrySize) != kL2SmallEntrySize)
    SmallCorrupted();
}

// Same -1 convention as the large layout; the prefix argument is ignored.
void TIndex2V1::Update(std::int32_t i, std::int32_t node, std::int32_t firstRec, const TKeyPrefix*) {
  TLevel2Entry e = Read(i);
  if (node != -1) e.Node = node;
  if (firstRec != -1) e.FirstRec = firstRec;
  Write(i, e);
}

std::int32_t TIndex2V1::Probe(std::int32_t lo, std::int32_t hi, TLevel2Entry& entry) {
  const std::int32_t mid = (lo + hi + 1) / 2;
  entry = Read(mid);
  return mid;
}

void TIndex2V1::Insert(std::int32_t i, const TLevel2Entry& entry) {
  if (i < 0 || i > count_) SmallCorrupted();
  TLevel2Entry e;
  e.Node = entry.Node;
  e.FirstRec = entry.FirstRec;
  entries_.insert(entries_.begin() + i, e);
  count_ = std::int32_t(entries_.size());
  WriteFrom(i);
}

void TIndex2V1::Delete(std::int32_t i) {
  CheckPosition(i, count_);
  entries_.erase(entries_.begin() + i);
  count_ = std::int32_t(entries_.size());
  WriteFrom(i);
  // The shifted entries leave one old entry at the end. Deleting entry 2 of 5 rewrites positions 2
  // and 3, and position 4 is cut off here; left in place, it would be counted by the next Open.
  if (!file_->SetSize(std::uint64_t(count_) * kL2SmallEntrySize)) SmallCorrupted();
}

std::int32_t TIndex2V1::Renumber(const std::vector<std::int32_t>& oldNodes,
                                 const std::vector<std::int32_t>& newNodes) {
  std::map<std::int32_t, std::int32_t> map;
  for (std::size_t k = 0; k < oldNodes.size() && k < newNodes.size(); ++k) map[oldNodes[k]] = newNodes[k];
  std::int32_t changed = 0, first = -1;
  for (std::int32_t i = 0; i < count_; ++i) {
    std::int32_t n = RenumberedNode(map, entries_[std::size_t(i)].Node);
    if (n != entries_[std::size_t(i)].Node) {
      entries_[std::size_t(i)].Node = n;
      if (first < 0) first = i;
      ++changed;
    }
  }
  // One write from the first changed entry to the end, which includes unchanged entries in
  // between.
  if (first >= 0) WriteFrom(first);
  return changed;
}

void TIndex2V1::Clear() {
  entries_.assign(1, EmptyIndexEntry());
  count_ = 1;
  WriteFrom(0);
  // WriteFrom replaced only the first entry, so the rest of the old list has to be cut off.
  if (!file_->SetSize(kL2SmallEntrySize)) SmallCorrupted();
  position = 0;
}

// ---------------------------------------------------------------------------------------

void CreateEmptyLevel2File(const std::string& name, bool large) {
  auto file = platform::File::Open(name, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                                   platform::FileDisposition::CreateAlways);
  if (!file) throw ENarweDBError("Cannot create index file " + name);
  std::vector<std::uint8_t> bytes;
  const TLevel2Entry e = EmptyIndexEntry();
  if (large) {
    // Two blocks, the count and one entry block, are the least the large Open accepts for a count
    // of 1.
    bytes.assign(2 * kL2BlockSize, 0);
    platform::StoreI32(bytes.data(), 1);
    StoreEntry(bytes.data() + kL2BlockSize, e);
  } else {
    bytes.assign(kL2SmallEntrySize, 0);
    platform::StoreI32(bytes.data(), e.Node);
    platform::StoreI32(bytes.data() + 4, e.FirstRec);
  }
  if (file->WriteAt(0, bytes.data(), bytes.size()) != std::int64_t(bytes.size()))
    throw ENarweDBError("Cannot write index file " + name);
}

}  // namespace flat
