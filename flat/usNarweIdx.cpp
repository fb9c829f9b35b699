/*
 * Keeps the order of a table's records for each index on two levels: leaf nodes hold record
 * numbers with key prefixes, and a level-2 list names the leaves in key order with the first
 * record of each. Search leaves pos_ on a match or on the place where the key belongs, and Insert,
 * Delete and Replace then work at pos_ without searching themselves. The moves, Ordinal and
 * SeekOrdinal share pos_, the one leaf held in node_, and counts_, which runs parallel to the
 * level-2 list. TNarweIndex opens, closes and clears the indexes of a table together and marks one
 * as current.
 */
#include "flat/usNarweIdx.h"

#include <algorithm>
#include <deque>

#include "flat/usNarweConst.h"
#include "platform/Bytes.h"

namespace flat {

namespace {
// Search reports every failure as a plain Exception with the table text, while Insert, Delete and
// Replace raise ENarweDBError with the index text.
[[noreturn]] void SearchFailed() { throw Exception(kMsgTableCorrupted); }
}  // namespace

TIndex::TIndex() = default;
// An exception leaving a destructor would end the program, so a failed write of the free chain is
// lost here. Callers that must know about it call Close themselves.
TIndex::~TIndex() {
  try {
    if (IsOpen()) Close();
  } catch (...) {
  }
}

bool TIndex::IsOpen() const { return level2_ != nullptr && NodeFileOpen(); }

// Checks and, when writable, repairs and compacts the files before the first leaf is loaded.
// Read-only opening runs the same checks but leaves the free chain and the file length alone.
void TIndex::Open(const std::string& tableName, int version10, TIndexKey key,
                  std::int32_t recordLength, TRecordReader& reader, bool readOnly) {
  const TNodeLayout& layout = NodeLayoutFor(version10);
  key_ = std::move(key);
  if (!layout.HasPrefix) key_.PrefixParts.clear();
  // Only the address is kept, so the reader must outlive the open index.
  reader_ = &reader;
  scratch_.assign(std::size_t(std::max<std::int32_t>(recordLength, 0)), 0);
  if (layout.HasPrefix)
    level2_ = std::make_unique<TKeyBufSecondIndex>();
  else
    level2_ = std::make_unique<TIndex2V1>();
  try {
    level2_->Open(LevelTwoFileName(tableName, key_.IndexNo), readOnly);
    OpenNodeFile(NodeFileName(tableName, key_.IndexNo), layout, readOnly);
    const bool chainAsWritten = LoadFreeList();

    // Every leaf named by the level-2 list must be a distinct node of the file.
    const std::int32_t leaves = level2_->Count();
    // Marks the leaves by node number; the free list is checked against it, and the rescan and the
    // compaction use it as well.
    std::vector<bool> inUse(std::size_t(nodeCount_), false);
    for (std::int32_t i = 0; i < leaves; ++i) {
      const std::int32_t n = level2_->Read(i).Node;
      if (n < kFirstLeafNode || n >= nodeCount_ || inUse[std::size_t(n)]) IndexCorrupted();
      inUse[std::size_t(n)] = true;
    }
    const bool freeListsLeaf = std::any_of(free_.begin(), free_.end(),
                                           [&](std::int32_t n) { return inUse[std::size_t(n)]; });
    if (!readOnly_) {
      // Apart from free nodes and leaves there are just the two reserved nodes 0 and 1. With 10
      // nodes, 3 free and 5 leaves, 10 - 3 = 5 + 2 holds; with 4 leaves a node is unaccounted for
      // and the free list is rebuilt. The sum alone would miss a leaf listed as free while another
      // node is lost, hence the second test.
      if (nodeCount_ - std::int32_t(free_.size()) != leaves + 2 || freeListsLeaf) {
        RescanFreeNodes(inUse);
        WriteFreeChain();
      } else if (!chainAsWritten) {
        WriteFreeChain();
      }
      if (std::int32_t(free_.size()) >= kCompactFreeNodes) {
        // Keep a few free nodes; every used node behind the cut moves into the lowest free one.
        const std::int32_t cut = nodeCount_ - std::int32_t(free_.size()) + kKeptFreeNodes;
        std::deque<std::int32_t> below;
        for (std::int32_t n : free_)
          if (n < cut) below.push_back(n);
        std::vector<std::int32_t> oldNodes, newNodes;
        TNode moving;
        for (std::int32_t n = cut; n < nodeCount_; ++n) {
          if (!inUse[std::size_t(n)]) continue;
          // A balanced file has a free node below the cut for each used node behind it, so running
          // out means that the lists contradict each other.
          if (below.empty()) IndexCorrupted();
          const std::int32_t target = below.front();
          below.pop_front();
          ReadNode(n, moving);
          WriteNode(target, moving);
          oldNodes.push_back(n);
          newNodes.push_back(target);
        }
        // The list is switched over only after all copies are written, and the file is cut only
        // after that; cutting earlier would drop nodes the list still names.
        if (!oldNodes.empty()) level2_->Renumber(oldNodes, newNodes);
        free_.assign(below.begin(), below.end());
        TruncateNodes(cut);
        WriteFreeChain();
      }
    }
    // Comes after the compaction so that the leaves are read and checked at their final node
    // numbers.
    BuildCounts();
  } catch (...) {
    // Unlike Close, this path writes no free chain into files that have just failed to open.
    level2_->Close();
    level2_.reset();
    CloseNodeFile();
    throw;
  }
  nodeHeld_ = -1;
  pos_ = {0, 1};
  // A level-2 position of -1 means nothing is saved; RestorePosition then returns -1 without
  // moving.
  saved_ = {-1, -1};
  LoadLeaf(0);
}

// Reads every leaf once to fill counts_ and total_, and checks the index against the record file
// on the way. A record may be absent from the index, but it may not occur twice or lie beyond the
// end of the record file.
void TIndex::BuildCounts() {
  const std::int32_t leaves = level2_->Count();
  const std::int32_t records = reader_->IndexedRecordCount();
  if (records < 0) IndexCorrupted();
  std::vector<bool> seen(std::size_t(records), false);
  counts_.assign(std::size_t(leaves), 0);
  ordinalLeaf_ = -1;
  total_ = 0;
  TNode leaf;
  for (std::int32_t i = 0; i < leaves; ++i) {
    const TLevel2Entry e = level2_->Read(i);
    ReadNode(e.Node, leaf);
    // Only the single leaf of an empty index may be empty, and a leaf's level-2 entry
    // carries its first record and that record's prefix (the bytes the parts cover).
    if (leaf.Count == 0 ? leaves != 1 : e.FirstRec != leaf.Rec[1]) IndexCorrupted();
    if (leaf.Count > 0) {
      // "B" and "R" parts are left out: files written elsewhere may carry anything there.
      for (const TKeyPrefixPart& part : key_.PrefixParts)
        if (part.Field.Type != 'B' && part.Field.Type != 'R' &&
            !std::equal(e.Prefix.begin() + part.Offset, e.Prefix.begin() + part.Offset + part.Length,
                        leaf.Prefix[1].begin() + part.Offset))
          IndexCorrupted();
    }
    // Entries are numbered from 1, here and in pos_ and saved_.
    for (std::int32_t j = 1; j <= leaf.Count; ++j) {
      const std::int32_t r = leaf.Rec[std::size_t(j)];
      if (r < 0 || r >= records || seen[std::size_t(r)]) IndexCorrupted();
      seen[std::size_t(r)] = true;
    }
    counts_[std::size_t(i)] = leaf.Count;
    ordinalLeaf_ = -1;
    total_ += leaf.Count;
  }
}

// The free chain needs the node file open, so it is written first. A failure there is held back
// until both files are closed and the state is reset, and only then thrown.
void TIndex::Close() {
  std::exception_ptr failure;
  try {
    if (!readOnly_ && NodeFileOpen()) WriteFreeChain();
  } catch (...) {
    failure = std::current_exception();
  }
  if (level2_) {
    level2_->Close();
    level2_.reset();
  }
  CloseNodeFile();
  counts_.clear();
  ordinalLeaf_ = -1;
  total_ = 0;
  nodeHeld_ = -1;
  pos_ = saved_ = {-1, -1};
  if (failure) std::rethrow_exception(failure);
}

// Cuts the file back to nodes 0, 1 and 2 and gives them the contents of a newly created index.
void TIndex::Clear() {
  const std::int32_t empty[2] = {0, -1};
  TruncateNodes(kFirstLeafNode + 1);
  // Node 1 of index 0 is the table information: the engine writes it again itself.
  TNode leaf;
  leaf.Reset(layout_);
  for (std::int32_t n : {kFreeHeaderNode, kTableInfoNode}) {
    std::vector<std::uint8_t> zero(std::size_t(layout_.NodeSize), 0);
    if (file_->WriteAt(std::uint64_t(n) * std::uint64_t(layout_.NodeSize), zero.data(), zero.size()) !=
        std::int64_t(zero.size()))
      IndexCorrupted();
    WriteWords(n, empty, 2);
  }
  WriteNode(kFirstLeafNode, leaf);
  WriteWords(kFirstLeafNode, empty, 2);
  free_.clear();
  level2_->Clear();
  counts_.assign(1, 0);
  ordinalLeaf_ = -1;
  total_ = 0;
  // Node 2 may be the leaf held from before; without this LoadLeaf would see the same number and
  // keep the old entries.
  nodeHeld_ = -1;
  pos_ = {0, 1};
  saved_ = {-1, -1};
  LoadLeaf(0);
}

// Both lengths are tested because counts_ must match the level-2 list entry for entry. LoadLeaf
// therefore works only once BuildCounts or Clear has filled counts_.
void TIndex::CheckLevel2Position(std::int32_t level2) const {
  if (level2 < 0 || level2 >= level2_->Count() || std::size_t(level2) >= counts_.size())
    IndexCorrupted();
}

// Brings the leaf into node_, reading the file only if another node is held. It does not touch
// pos_; callers set that themselves, and until then Record would combine the new leaf with the old
// entry number.
void TIndex::LoadLeaf(std::int32_t level2) {
  CheckLevel2Position(level2);
  const std::int32_t n = level2_->Read(level2).Node;
  if (n != nodeHeld_) {
    // Given up before the read, so that a failed read does not leave a half-filled node_ passing
    // for a valid leaf.
    nodeHeld_ = -1;
    ReadNode(n, node_);
    nodeHeld_ = n;
  }
  level2_->position = level2;
}

// Negative when image sorts before the record. The stored prefix often decides without touching
// the record file; the record is read into scratch_ only when the prefixes are equal or there are
// none.
int TIndex::CompareWithRecord(std::span<const std::uint8_t> image, std::int32_t recNo,
                              const TKeyPrefix* prefix) {
  if (prefix && key_.HasPrefix()) {
    const int r = ComparePrefix(key_, image, *prefix);
    if (r != 0) return r;
  }
  reader_->ReadIndexedRecord(recNo, scratch_);
  return CompareKeys(key_, image, scratch_);
}

// Finds the last leaf whose first record is not above image, then searches inside it. With leaves
// starting at 10, 20 and 30 and the second holding 20, 22, 28, the key 25 ends in the second leaf
// at entry 3, in front of 28: pos_ is {1, 3} and the result is false. A key above all entries of
// its leaf ends at Count + 1.
bool TIndex::SearchUnchecked(std::span<const std::uint8_t> image) {
  const std::int32_t leaves = level2_->Count();
  const TLevel2Entry first = level2_->Read(0);
  std::int32_t lo = 0;
  if (leaves > 1 && first.FirstRec != -1) {
    std::int32_t hi = leaves - 1;
    while (lo < hi) {
      TLevel2Entry e;
      // Since lo = mid keeps mid in the range, the loop advances only if Probe picks an entry
      // above lo.
      const std::int32_t mid = level2_->Probe(lo, hi, e);
      const int c = CompareWithRecord(image, e.FirstRec, &e.Prefix);
      if (c == 0) {
        lo = mid;
        break;
      }
      if (c < 0)
        hi = mid - 1;
      else
        lo = mid;
    }
  }
  LoadLeaf(lo);
  std::int32_t l = 1, h = node_.Count;
  bool exact = false;
  while (l <= h) {
    const std::int32_t mid = (l + h) / 2;
    const int c = CompareWithRecord(image, node_.Rec[std::size_t(mid)], &node_.Prefix[std::size_t(mid)]);
    // Stops at the first equal entry it meets, which need not be the lowest of several equal ones.
    if (c == 0) {
      l = mid;
      exact = true;
      break;
    }
    if (c < 0)
      h = mid - 1;
    else
      l = mid + 1;
  }
  pos_ = {lo, l};
  return exact;
}

bool TIndex::Search(std::span<const std::uint8_t> image) {
  try {
    return SearchUnchecked(image);
  } catch (...) {
    SearchFailed();
  }
}

// False also when an equal key belongs to another record. pos_ has moved in either case.
bool TIndex::Find(std::span<const std::uint8_t> image, std::int32_t recNo) {
  return Search(image) && Record() == recNo;
}

// Gives -1 at an insertion place behind the last entry, and after a failed write until a leaf is
// loaded again. It loads nothing itself.
std::int32_t TIndex::Record() const {
  if (nodeHeld_ < 0 || pos_.Entry < 1 || pos_.Entry > node_.Count) return -1;
  return node_.Rec[std::size_t(pos_.Entry)];
}

// Puts recNo in at pos_, so a Search for the same image has to come first; the order of the keys
// is not checked here. Afterwards pos_ is on the new entry, even if the leaf was split.
void TIndex::Insert(std::int32_t recNo, std::span<const std::uint8_t> image) {
  try {
    InsertUnchecked(recNo, image);
  } catch (...) {
    nodeHeld_ = -1;  // the held leaf may no longer match the file
    throw ENarweDBError(kMsgIndexCorrupted);
  }
}

void TIndex::InsertUnchecked(std::int32_t recNo, std::span<const std::uint8_t> image) {
  if (readOnly_) IndexCorrupted();
  const std::int32_t L = pos_.Level2;
  LoadLeaf(L);
  const std::int32_t p = pos_.Entry;
  const std::int32_t c = node_.Count;
  if (p < 1 || p > c + 1) IndexCorrupted();
  const TKeyPrefix prefix = BuildKeyPrefix(key_, image);
  if (p == 1) level2_->Update(L, -1, recNo, &prefix);
  // Entries p..c move up one slot (the node has room for MaxEntries + 1).
  std::copy_backward(node_.Rec.begin() + p, node_.Rec.begin() + c + 1, node_.Rec.begin() + c + 2);
  // The prefixes shift exactly as the record numbers do. With c = 3 and p = 2, slots 2 and 3 go to
  // 3 and 4, last one first because the ranges overlap; with p = c + 1 nothing moves.
  std::copy_backward(node_.Prefix.begin() + p, node_.Prefix.begin() + c + 1, node_.Prefix.begin() + c + 2);
  node_.Rec[std::size_t(p)] = recNo;
  node_.Prefix[std::size_t(p)] = prefix;
  node_.Count = c + 1;
  ++total_;
  // The saved position keeps to its entry.
  if (isCurrent_ && saved_.Level2 == L && saved_.Entry >= p) ++saved_.Entry;
  // The spare slot lets a full leaf take the entry first and split afterwards. SplitLeaf then
  // writes the nodes and counts itself.
  if (node_.Count == layout_.MaxEntries + 1) {
    SplitLeaf();
  } else {
    WriteNode(nodeHeld_, node_);
    counts_[std::size_t(L)] = node_.Count;
    ordinalLeaf_ = -1;
  }
}

void TIndex::SplitLeaf() {
  const std::int32_t L = pos_.Level2;
  // If MaxEntries were 50, the 51 entries would be divided into 25 that stay and 26 that move.
  const std::int32_t keep = (layout_.MaxEntries + 1) / 2;
  const std::int32_t moved = node_.Count - keep;
  const std::int32_t oldNode = nodeHeld_;
  TNode upper;
  upper.Reset(layout_);
  upper.Count = moved;
  for (std::int32_t j = 1; j <= moved; ++j) {
    upper.Rec[std::size_t(j)] = node_.Rec[std::size_t(keep + j)];
    upper.Prefix[std::size_t(j)] = node_.Prefix[std::size_t(keep + j)];
  }
  node_.Count = keep;
  const std::int32_t newNode = TakeFreeNode();
  // The upper half is in the file before the old leaf gives it up, and the list names the new node
  // only once it has been written.
  WriteNode(newNode, upper);
  WriteNode(oldNode, node_);
  TLevel2Entry e;
  e.Node = newNode;
  e.FirstRec = upper.Rec[1];
  e.Prefix = upper.Prefix[1];
  level2_->Insert(L + 1, e);
  counts_[std::size_t(L)] = keep;
  counts_.insert(counts_.begin() + L + 1, moved);
  ordinalLeaf_ = -1;
  // The saved position follows its entry: with keep = 25, entry 30 of the split leaf becomes entry
  // 5 of the new one, and positions in later leaves move one leaf on.
  if (isCurrent_ && saved_.Level2 >= 0) {
    if (saved_.Level2 == L && saved_.Entry > keep)
      saved_ = {L + 1, saved_.Entry - keep};
    else if (saved_.Level2 > L)
      ++saved_.Level2;
  }
  // The new entry went to the upper half, so that half becomes the held leaf without being read
  // back.
  if (pos_.Entry > keep) {
    pos_ = {L + 1, pos_.Entry - keep};
    node_ = std::move(upper);
    nodeHeld_ = newNode;
    level2_->position = L + 1;
  }
}

// Removes the entry at pos_, which must be a real entry and not an insertion place. pos_ then
// stands on the entry that followed, or behind the last one if the end of the index was removed.
void TIndex::Delete() {
  try {
    DeleteUnchecked();
  } catch (...) {
    nodeHeld_ = -1;
    throw ENarweDBError(kMsgIndexCorrupted);
  }
}

void TIndex::DeleteUnchecked() {
  if (readOnly_) IndexCorrupted();
  const std::int32_t L = pos_.Level2;
  LoadLeaf(L);
  const std::int32_t p = pos_.Entry;
  const std::int32_t c = node_.Count - 1;
  if (p < 1 || p > node_.Count) IndexCorrupted();
  for (std::int32_t j = p; j <= c; ++j) {
    node_.Rec[std::size_t(j)] = node_.Rec[std::size_t(j + 1)];
    node_.Prefix[std::size_t(j)] = node_.Prefix[std::size_t(j + 1)];
  }
  node_.Rec[std::size_t(c + 1)] = -1;
  node_.Count = c;
  --total_;
  const std::int32_t leaves = level2_->Count();
  const bool track = isCurrent_ && saved_.Level2 >= 0;

  // The only leaf stays even when empty, because LoadLeaf refuses a list without entries and the
  // moves all load a leaf.
  if (c > 0 || leaves == 1) {
    WriteNode(nodeHeld_, node_);
    if (p == 1) {
      if (c > 0)
        level2_->Update(L, -1, node_.Rec[1], &node_.Prefix[1]);
      else  // the single leaf of an index that is now empty
        level2_->Write(L, TLevel2Entry{nodeHeld_, -1, TKeyPrefix{}});
    }
    counts_[std::size_t(L)] = c;
    ordinalLeaf_ = -1;
    const bool lastLeaf = L == leaves - 1;
    // A saved position behind p moves down one. If it stood on the removed last entry, it goes to
    // the first entry of the next leaf, or in the last leaf to the last entry left, whereas pos_
    // stays behind the end there.
    if (track && saved_.Level2 == L) {
      if (saved_.Entry > p) --saved_.Entry;
      if (saved_.Entry > c) saved_ = lastLeaf ? TIndexPosition{L, std::max(c, 1)} : TIndexPosition{L + 1, 1};
    }
    if (p > c && !lastLeaf) {
      LoadLeaf(L + 1);
      pos_ = {L + 1, 1};
    } else {
      pos_ = {L, p};
    }
    return;
  }

  // The leaf is empty: it leaves the level-2 list and becomes the first free node.
  const std::int32_t freed = nodeHeld_;
  // The leaf is given up before its node is freed, since TakeFreeNode may later hand out the same
  // number for other contents.
  nodeHeld_ = -1;
  ReleaseNode(freed);
  level2_->Delete(L);
  counts_.erase(counts_.begin() + L);
  ordinalLeaf_ = -1;
  // The leaf that followed now has position L. If there was none, L - 1 exists, because a single
  // leaf never gets here.
  const std::int32_t remaining = level2_->Count();
  if (track) {
    if (saved_.Level2 == L)
      saved_ = L < remaining ? TIndexPosition{L, 1}
                             : TIndexPosition{L - 1, counts_[std::size_t(L - 1)]};
    else if (saved_.Level2 > L)
      --saved_.Level2;
  }
  if (L < remaining) {
    LoadLeaf(L);
    pos_ = {L, 1};
  } else {
    LoadLeaf(L - 1);
    pos_ = {L - 1, node_.Count + 1};
  }
}

// Exchanges the record number only and keeps both stored prefixes, so the new record must have the
// same key as the old one.
void TIndex::Replace(std::int32_t recNo) {
  try {
    if (readOnly_) IndexCorrupted();
    LoadLeaf(pos_.Level2);
    if (pos_.Entry < 1 || pos_.Entry > node_.Count) IndexCorrupted();
    node_.Rec[std::size_t(pos_.Entry)] = recNo;
    WriteNode(nodeHeld_, node_);
    if (pos_.Entry == 1) level2_->Update(pos_.Level2, -1, recNo, nullptr);
  } catch (...) {
    nodeHeld_ = -1;
    throw ENarweDBError(kMsgIndexCorrupted);
  }
}

std::int32_t TIndex::First() {
  LoadLeaf(0);
  pos_ = {0, 1};
  return Record();
}

std::int32_t TIndex::Last() {
  const std::int32_t L = level2_->Count() - 1;
  LoadLeaf(L);
  // Entry 1 is used even in an empty leaf, where Record then gives -1.
  pos_ = {L, std::max(node_.Count, 1)};
  return Record();
}

// At the end it returns -1 and leaves pos_ where it is. The entry at pos_ counts as already
// visited, so after a Search without a match or after Delete, RecordAtOrNext is the call that does
// not skip one.
std::int32_t TIndex::Next() {
  LoadLeaf(pos_.Level2);
  if (pos_.Entry < node_.Count) {
    ++pos_.Entry;
    return Record();
  }
  if (pos_.Level2 + 1 >= level2_->Count()) return -1;
  LoadLeaf(pos_.Level2 + 1);
  pos_ = {pos_.Level2 + 1, 1};
  return Record();
}

std::int32_t TIndex::Prior() {
  LoadLeaf(pos_.Level2);
  if (pos_.Entry > 1) {
    // From the place behind the last entry, 6 in a leaf of 5, this lands on entry 5.
    pos_.Entry = std::min(pos_.Entry - 1, node_.Count);
    return Record();
  }
  if (pos_.Level2 == 0) return -1;
  LoadLeaf(pos_.Level2 - 1);
  pos_ = {pos_.Level2 - 1, node_.Count};
  return Record();
}

// Turns an insertion place into the next existing record: if Search ended behind the last entry of
// a leaf, the answer is the first entry of the following leaf.
std::int32_t TIndex::RecordAtOrNext() {
  LoadLeaf(pos_.Level2);
  if (pos_.Entry <= node_.Count) return Record();
  if (pos_.Level2 + 1 >= level2_->Count()) return -1;
  LoadLeaf(pos_.Level2 + 1);
  pos_ = {pos_.Level2 + 1, 1};
  return Record();
}

// Pulls a position that is out of range to the nearest valid one. Count + 1 is allowed as an
// insertion place, and the result is then -1.
std::int32_t TIndex::SetPosition(TIndexPosition p) {
  const std::int32_t L = std::clamp(p.Level2, 0, level2_->Count() - 1);
  LoadLeaf(L);
  pos_ = {L, std::clamp(p.Entry, 1, node_.Count + 1)};
  return Record();
}

// Insert and Delete keep the saved position on its entry only while this index is the current one;
// otherwise it may come to mean a different entry.
void TIndex::SavePosition() { saved_ = pos_; }

std::int32_t TIndex::RestorePosition() {
  if (saved_.Level2 < 0) return -1;
  return SetPosition(saved_);
}

// Number of the entry at pos_ within the whole index, from 1. With counts 4, 6, 5, position {2, 3}
// gives 4 + 6 + 3 = 13. The sum before the last leaf asked for is remembered, so a step to a
// neighbouring leaf adds or subtracts one count; whoever changes counts_ must set ordinalLeaf_ to
// -1.
std::int32_t TIndex::Ordinal() const {
  const std::int32_t leaves = std::int32_t(counts_.size());
  const std::int32_t L = std::clamp(pos_.Level2, 0, leaves);
  if (ordinalLeaf_ >= 0 && L == ordinalLeaf_ + 1 && ordinalLeaf_ < leaves) {
    ordinalBefore_ += counts_[std::size_t(ordinalLeaf_)];
  } else if (ordinalLeaf_ >= 0 && L == ordinalLeaf_ - 1) {
    ordinalBefore_ -= counts_[std::size_t(L)];
  } else if (L != ordinalLeaf_) {
    ordinalBefore_ = 0;
    for (std::int32_t i = 0; i < L; ++i) ordinalBefore_ += counts_[std::size_t(i)];
  }
  ordinalLeaf_ = L;
  return std::int32_t(ordinalBefore_ + pos_.Entry);
}

// The reverse of Ordinal: with counts 4, 6, 5, ordinal 13 passes 10 entries and gives {2, 3}. A
// number outside 1 to total_ returns -1 and does not move pos_.
std::int32_t TIndex::SeekOrdinal(std::int32_t ordinal) {
  if (ordinal < 1 || ordinal > total_) return -1;
  std::int64_t before = 0;
  for (std::size_t L = 0; L < counts_.size(); ++L) {
    if (before + counts_[L] >= ordinal) return SetPosition({std::int32_t(L), std::int32_t(ordinal - before)});
    before += counts_[L];
  }
  return -1;
}

std::int32_t TIndex::EntryCount() const { return std::int32_t(total_); }

// The order of the five words must stay the same as in WriteTableInfo.
TTableInfo TIndex::ReadTableInfo() {
  std::int32_t w[5];
  ReadWords(kTableInfoNode, w, 5);
  return TTableInfo{w[0], w[1], w[2], w[3], w[4]};
}

void TIndex::WriteTableInfo(const TTableInfo& info) {
  const std::int32_t w[5] = {info.FreeCount, info.FirstFree, info.NextAutoInc, info.ModCount, info.Spare};
  WriteWords(kTableInfoNode, w, 5);
}

// Replaces an existing file of that name. Three nodes with one leaf and none free meet the balance
// Open checks, 3 - 0 = 1 + 2.
void TIndex::CreateEmptyFiles(const std::string& tableName, int indexNo, int version10) {
  const TNodeLayout& layout = NodeLayoutFor(version10);
  const std::string name = NodeFileName(tableName, indexNo);
  auto file = platform::File::Open(name, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                                   platform::FileDisposition::CreateAlways);
  if (!file) throw ENarweDBError("Cannot create index file " + name);
  // Nodes 0, 1 and 2 each with count 0 and word 1 = -1: no free nodes, an empty table
  // information record (no free records), and the empty leaf.
  std::vector<std::uint8_t> bytes(std::size_t(layout.NodeSize) * 3, 0);
  for (int n = 0; n < 3; ++n) platform::StoreI32(bytes.data() + std::size_t(n) * std::size_t(layout.NodeSize) + 4, -1);
  if (file->WriteAt(0, bytes.data(), bytes.size()) != std::int64_t(bytes.size()))
    throw ENarweDBError("Cannot write index file " + name);
  file.reset();
  CreateEmptyLevel2File(LevelTwoFileName(tableName, indexNo), layout.HasPrefix);
}

// ---------------------------------------------------------------------------------------

TNarweIndex::TNarweIndex() = default;
TNarweIndex::~TNarweIndex() {
  try {
    Close();
  } catch (...) {
  }
}

// Opens all indexes or none. When one fails, those already open are closed and their own errors
// ignored, so that the caller gets the first cause.
void TNarweIndex::Open(const std::string& tableName, const TTableDef& def, std::int32_t recordLength,
                       TRecordReader& reader, bool readOnly) {
  Close();
  try {
    for (int k = 0; k < def.IndexCount(); ++k) {
      auto index = std::make_unique<TIndex>();
      index->Open(tableName, def.Version10, MakeIndexKey(def, k), recordLength, reader, readOnly);
      indexes_.push_back(std::move(index));
    }
  } catch (...) {
    for (auto& index : indexes_) {
      try {
        index->Close();
      } catch (...) {
      }
    }
    indexes_.clear();
    throw;
  }
  current_ = 0;
  if (!indexes_.empty()) SelectIndex(0);
}

// One failing index does not keep the others open; the first error is thrown after all have been
// closed.
void TNarweIndex::Close() {
  std::exception_ptr failure;
  for (auto& index : indexes_) {
    try {
      index->Close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  indexes_.clear();
  current_ = 0;
  if (failure) std::rethrow_exception(failure);
}

void TNarweIndex::SelectIndex(int k) {
  // Looked up before the old flag is cleared, so that if the lookup throws, the previous index
  // stays selected.
  TIndex& next = Index(k);
  if (current_ >= 0 && current_ < Count()) Index(current_).SetCurrent(false);
  current_ = k;
  next.SetCurrent(true);
}

// Stops at the first index that fails, leaving the later ones with their entries.
void TNarweIndex::ClearAll() {
  for (auto& index : indexes_) index->Clear();
}

// Version10 decides the node layout and the kind of level-2 file, so the table has to be opened
// later with the same value.
void TNarweIndex::CreateEmptyFiles(const std::string& tableName, const TTableDef& def) {
  for (int k = 0; k < def.IndexCount(); ++k) TIndex::CreateEmptyFiles(tableName, k, def.Version10);
}

}  // namespace flat
