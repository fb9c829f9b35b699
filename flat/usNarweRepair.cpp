/*
 * Takes the record file as the truth and brings the blob file, the indexes, the free chain and
 * TableInfo into line with it. Run locks and parses the definition, then scans the records into
 * live_, free_ and maxAuto_, which the later steps use to tell live records from free ones.
 * TableInfo is read before the indexes are touched, because it is stored with index 0 and a
 * rebuild starts those files empty; it is written back last for the same reason. A dry run takes
 * the same path but skips the writes. Findings are collected as lines in the report.
 */
#include "flat/usNarweRepair.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "flat/usNarweBlob.h"
#include "flat/usNarweConst.h"
#include "flat/usNarweDef.h"
#include "flat/usNarweIdx.h"
#include "flat/usNarweKey.h"
#include "flat/usNarweRecMgr.h"
#include "flat/usNarweRecord.h"
#include "platform/Bytes.h"
#include "platform/File.h"

namespace flat {

namespace {

std::string N(long long v) { return std::to_string(v); }

// The largest definition file that can pass the limits: table block, 76 fields, 26 indexes.
constexpr std::size_t kMaxDefinitionBytes = (1 + kMaxFields + kMaxIndexes) * kDefBlockSize;

// A blob block's 24-byte header, as the blob file stores it.
struct BlockHeader {
  // In a free block total holds the position of the next free block instead of a byte count; the
  // other five fields are then -1.
  std::int32_t next = -1, prev = -1, used = -1, owner = -1, total = -1, field = -1;
};

class TableRepair : private TRecordReader {
 public:
  TableRepair(const std::string& table, bool dryRun, TTableRepairReport& report)
      : table_(table), dryRun_(dryRun), report_(report) {}

  // The order matters: ScanRecords needs def_ from Lock, the blob and index steps need live_, and
  // the last step needs index 0 in working order because it writes TableInfo through it.
  void Run() {
    Lock();
    rec_.OpenRecordFile(RecordFileName(table_), def_.RecordLength, dryRun_);
    // The definition file is held deny-write: nobody else writes the records meanwhile.
    rec_.SetPoolTrusted(true);
    ScanRecords();
    ReadTableInfo();
    if (def_.HasBlob) RepairBlobs();
    for (int k = 0; k < def_.IndexCount(); ++k) RepairIndex(k);
    RepairFreeChainAndInfo();
    rec_.CloseRecordFile();
  }

 private:
  void Change(const std::string& line) { report_.changes.push_back(line); }
  void Unrepaired(const std::string& line) { report_.unrepaired.push_back(line); }

  // TRecordReader: the indexes compare through the live records.
  void ReadIndexedRecord(std::int32_t recNo, std::span<std::uint8_t> buffer) override {
    rec_.ReadRecord(recNo, buffer.data());
  }
  std::int32_t IndexedRecordCount() override { return rec_.RecordCount(); }

  // Fills def_ and leaves lock_ open for as long as this object lives, which is what keeps other
  // writers out during the later steps.
  void Lock() {
    lock_ = platform::File::Open(table_, dryRun_ ? platform::FileAccess::Read : platform::FileAccess::ReadWrite,
                                 platform::FileShare::DenyWrite, platform::FileDisposition::OpenExisting);
    if (!lock_) {
      // Open gives null in either case, so this check only picks the message: a missing file or
      // one that is in use.
      if (!platform::FileExists(platform::ResolvePath(table_))) throw ENarweDBError("File not found: " + table_);
      throw ENarweDBError(table_ + " is open in another program; close it there first");
    }
    std::string image(kMaxDefinitionBytes, '\0');
    const std::int64_t got = lock_->ReadAt(0, image.data(), image.size());
    if (got < 0) throw ENarweDBError("Table definition cannot be read");
    // A short file is normal, since the buffer is sized for the largest definition; the parser
    // must see only the bytes that were read.
    image.resize(std::size_t(got));
    def_ = ReadTableDefinition({reinterpret_cast<const std::uint8_t*>(image.data()), image.size()});
  }

  // Sorts every record number into live_ or free_. Going up by record number leaves free_
  // ascending, and RepairFreeChainAndInfo relies on that order.
  void ScanRecords() {
    const std::int32_t n = rec_.RecordCount();
    live_.assign(std::size_t(n), false);
    std::vector<std::uint8_t> rec(std::size_t(def_.RecordLength));
    const int autoField = def_.AutoIncField();
    for (std::int32_t r = 0; r < n; ++r) {
      rec_.ReadRaw(r, rec.data());
      if (IsFreeRecord(rec.data())) {
        free_.push_back(r);
        continue;
      }
      live_[std::size_t(r)] = true;
      ++liveCount_;
      // Key order is defined for null and value only; such a record sorts differently by
      // prefix and by record, so no index can hold it in order.
      for (int f = 0; f < def_.FieldCount(); ++f) {
        const std::uint8_t status = FieldStatus(rec.data(), f);
        if (status != kStatusNull && status != kStatusValue)
          Unrepaired("record " + N(r) + " field " + def_.Fields[std::size_t(f)].Name + ": status byte " + N(status) +
                     " is neither null (0) nor a value (1)");
      }
      // Tracked in 64 bits, so that adding one to it later cannot overflow before the range check.
      if (autoField >= 0 && FieldHasValue(rec.data(), autoField))
        maxAuto_ = std::max<std::int64_t>(maxAuto_, GetFieldInt32(rec.data(), def_.Fields[std::size_t(autoField)]));
    }
  }

  // Failure is allowed here: infoRead_ stays false, info_ keeps its default values, and
  // RepairFreeChainAndInfo then writes the information anew.
  void ReadTableInfo() {
    try {
      TIndex ix;
      ix.Open(table_, def_.Version10, MakeIndexKey(def_, 0), def_.RecordLength, *this, true);
      info_ = ix.ReadTableInfo();
      ix.Close();
      infoRead_ = true;
    } catch (const std::exception&) {
      // Index 0 is rebuilt below; the information comes from the records then.
    }
  }

  // ---- indexes ----------------------------------------------------------------------------

  // Empty when index k lists every live record exactly once and in key order, else the first
  // fault found.
  std::string IndexFault(int k) {
    // Walks the leaves from first to last entry and checks each against live_ and its predecessor.
    // An exception on the way counts as a fault too, so an index too damaged to open is rebuilt
    // instead of ending the run.
    try {
      TIndex ix;
      ix.Open(table_, def_.Version10, MakeIndexKey(def_, k), def_.RecordLength, *this, true);
      std::vector<std::uint8_t> prev(std::size_t(def_.RecordLength)), cur(prev.size());
      std::vector<bool> seen(live_.size(), false);
      std::int64_t count = 0;
      std::int32_t prevRec = -1;
      for (std::int32_t r = ix.First(); r >= 0; r = ix.Next()) {
        // Together with the check for repeats this bounds the walk, so a leaf chain that loops
        // back on itself still comes to an end.
        if (++count > std::int64_t(live_.size()))
          return "more entries than records in the file";
        if (r >= std::int32_t(live_.size()) || !live_[std::size_t(r)])
          return "names record " + N(r) + ", which is not a live record";
        if (seen[std::size_t(r)]) return "lists record " + N(r) + " twice";
        seen[std::size_t(r)] = true;
        rec_.ReadRecord(r, cur.data());
        // Equal counts as out of order, because two different records never compare equal in a
        // sound index.
        if (prevRec >= 0 && ix.Compare(prev, cur) >= 0)
          return "records " + N(prevRec) + " and " + N(r) + " are out of order";
        prev.swap(cur);
        prevRec = r;
      }
      if (count != ix.EntryCount()) return "its leaves count " + N(ix.EntryCount()) + " entries, " + N(count) + " walked";
      // Entries are known to be live and distinct by now, so a smaller count means records are
      // missing: 4 entries walked with 5 live records gives "lists 4 of 5 live records".
      if (count != liveCount_) return "lists " + N(count) + " of " + N(liveCount_) + " live records";
      ix.Close();
      return {};
    } catch (const std::exception& e) {
      return std::string("cannot be read (") + e.what() + ")";
    }
  }

  // Leaves a sound index untouched; a faulty one is emptied and filled again by inserting the live
  // records in record order.
  void RepairIndex(int k) {
    const std::string fault = IndexFault(k);
    if (fault.empty()) return;
    const std::string name = "index " + N(k) + " (" + def_.Indexes[std::size_t(k)].Name + ")";
    // Set in a dry run as well. Rebuilding index 0 loses the TableInfo stored with it, so it must
    // be written again even when none of its values change.
    if (k == 0) index0Rebuilt_ = true;
    if (dryRun_) {
      Change(name + ": " + fault + "; would be rebuilt from " + N(liveCount_) + " live records");
      return;
    }
    TIndex::CreateEmptyFiles(table_, k, def_.Version10);
    TIndex ix;
    ix.Open(table_, def_.Version10, MakeIndexKey(def_, k), def_.RecordLength, *this, false);
    std::vector<std::uint8_t> rec(std::size_t(def_.RecordLength));
    std::int64_t added = 0;
    for (std::int32_t r = 0; r < std::int32_t(live_.size()); ++r) {
      if (!live_[std::size_t(r)]) continue;
      rec_.ReadRecord(r, rec.data());
      // The search has to come before the insert, and the first record in file order wins: if
      // records 3 and 7 share a key, 3 is indexed and 7 is reported. The index then lists fewer
      // entries than there are live records, so a later run finds it faulty again while both
      // records remain.
      if (ix.Search(rec)) {
        // Only an equal primary key compares equal: two live records claim one key.
        Unrepaired(name + ": record " + N(r) + " has the key of record " + N(ix.Record()) +
                   "; it is left out of the index");
        continue;
      }
      ix.Insert(r, rec);
      ++added;
    }
    ix.Close();
    Change(name + ": " + fault + "; rebuilt from " + N(added) + " live records");
  }

  // ---- free chain and TableInfo -----------------------------------------------------------

  void RepairFreeChainAndInfo() {
    // Which free records the chain on disk reaches, as an open would follow it.
    std::set<std::int32_t> chained;
    // Without a readable TableInfo there is no chain head to follow, so chained stays empty and
    // all free records count as unlinked.
    if (infoRead_ && info_.FreeCount > 0) {
      std::vector<std::uint8_t> rec(std::size_t(def_.RecordLength));
      std::int32_t at = info_.FirstFree;
      for (std::int32_t i = 0; i < info_.FreeCount && at >= 0 && at < rec_.RecordCount(); ++i) {
        rec_.ReadRaw(at, rec.data());
        // Stops at a live record or at one already visited; what was reached up to there still
        // counts as chained.
        if (!IsFreeRecord(rec.data()) || !chained.insert(at).second) break;
        at = FreeRecordNext(rec.data());
      }
    }
    std::int64_t unlinked = 0;
    for (std::int32_t r : free_)
      if (!chained.count(r)) ++unlinked;
    // Every free record is written as the chain wants it; count those that differ.
    std::vector<std::uint8_t> want(std::size_t(def_.RecordLength)), have(want.size());
    std::int64_t rewritten = 0;
    for (std::size_t i = 0; i < free_.size(); ++i) {
      // Each free record points to the next higher one and the last to -1: free records 2, 5 and 9
      // become 2 to 5, 5 to 9, 9 to -1.
      MakeFreeRecord(want.data(), def_.RecordLength, i + 1 < free_.size() ? free_[i + 1] : -1);
      rec_.ReadRaw(free_[i], have.data());
      // Compares the whole record and not just the link, and skips equal ones so that a sound
      // chain causes no writes.
      if (have == want) continue;
      ++rewritten;
      if (!dryRun_) rec_.WriteRaw(free_[i], want.data());
    }
    const std::string verb = dryRun_ ? "would be " : "";
    // Either count can be above zero alone: records may be linked correctly among themselves while
    // the stored head does not lead to them.
    if (rewritten > 0 || unlinked > 0)
      Change("free chain: " + N(std::int64_t(free_.size())) + " free records " + verb + "linked in record order (" +
             N(unlinked) + " were not in the chain, " + N(rewritten) + " records " + verb + "rewritten)");

    TTableInfo want_info = info_;
    want_info.FreeCount = std::int32_t(free_.size());
    want_info.FirstFree = free_.empty() ? -1 : free_.front();
    // The counter is only ever raised. With a highest stored value of 41, a counter of 10 or 41
    // becomes 42 and one of 50 stays. At INT32_MAX there is no next value, so the counter is left
    // as it is.
    if (def_.AutoIncField() >= 0 && maxAuto_ >= want_info.NextAutoInc && maxAuto_ < INT32_MAX)
      want_info.NextAutoInc = std::int32_t(maxAuto_ + 1);
    std::vector<std::string> diffs;
    if (want_info.FreeCount != info_.FreeCount)
      diffs.push_back("free count " + N(info_.FreeCount) + " -> " + N(want_info.FreeCount));
    if (want_info.FirstFree != info_.FirstFree)
      diffs.push_back("first free " + N(info_.FirstFree) + " -> " + N(want_info.FirstFree));
    if (want_info.NextAutoInc != info_.NextAutoInc)
      diffs.push_back("next auto-increment " + N(info_.NextAutoInc) + " -> " + N(want_info.NextAutoInc));
    if (!infoRead_) diffs.insert(diffs.begin(), "could not be read, written anew");
    // Nothing differs and index 0 still holds its TableInfo, so the files and ModCount stay as
    // they are.
    if (diffs.empty() && !index0Rebuilt_) return;
    if (!diffs.empty()) {
      std::string line = std::string("TableInfo") + (dryRun_ ? " would change" : "") + ":";
      for (std::size_t i = 0; i < diffs.size(); ++i) line += (i ? ", " : " ") + diffs[i];
      Change(line);
    }
    if (dryRun_) return;
    // Raised only after the differences were listed, so the new count does not show up in the
    // report.
    ++want_info.ModCount;
    TIndex ix;
    ix.Open(table_, def_.Version10, MakeIndexKey(def_, 0), def_.RecordLength, *this, false);
    ix.WriteTableInfo(want_info);
    ix.Close();
  }

  // ---- blobs ------------------------------------------------------------------------------

  BlockHeader ReadBlock(std::int64_t pos) {
    std::uint8_t h[kBlobBlockHeader];
    BlockHeader b;
    // A short read throws and ends the whole repair, since callers pass only positions they have
    // checked to lie inside the file.
    if (blob_->ReadAt(std::uint64_t(pos), h, sizeof h) != std::int64_t(sizeof h)) throw EBlobError(kMsgBlobInternal);
    b.next = platform::LoadI32(h + kBhNext);
    b.prev = platform::LoadI32(h + kBhPrev);
    b.used = platform::LoadI32(h + kBhUsed);
    b.owner = platform::LoadI32(h + kBhOwner);
    b.total = platform::LoadI32(h + kBhTotal);
    b.field = platform::LoadI32(h + kBhField);
    return b;
  }
  void WriteFreeBlock(std::int64_t pos, std::int32_t nextFree) {
    std::uint8_t h[kBlobBlockHeader];
    // Sets all six header fields to -1, the pattern IsFreeBlock looks for, and then puts the link
    // into total. The payload behind the header is left alone.
    for (std::size_t at = 0; at < sizeof h; at += 4) platform::StoreI32(h + at, -1);
    platform::StoreI32(h + kBhTotal, nextFree);
    if (blob_->WriteAt(std::uint64_t(pos), h, sizeof h) != std::int64_t(sizeof h)) throw EBlobError(kMsgBlobInternal);
  }
  // Leaves total out of the test, because in a free block it carries the link and may have
  // different values.
  static bool IsFreeBlock(const BlockHeader& b) {
    return b.next == -1 && b.prev == -1 && b.used == -1 && b.owner == -1 && b.field == -1;
  }

  // The blocks of record r's value in field f, or empty with why set when the chain is not
  // whole (a chain the engine itself would refuse to read, or one running into blocks that
  // another value already uses).
  std::vector<std::int64_t> ValueBlocks(std::int32_t r, int f, std::int64_t pos, std::string& why) {
    // Follows next from pos and checks each block before accepting it. With 512-byte blocks the
    // payload is 488, so a value of 1000 bytes is a chain using 488, 488 and 24, where each block
    // repeats the total of 1000 and only the first names its owner.
    std::vector<std::int64_t> blocks;
    std::int64_t prev = -1, total = -1, sum = 0;
    const std::int64_t payload = blockSize_ - kBlobBlockHeader;
    while (pos != -1) {
      // Block 0 holds the file header, so valid positions are multiples of the block size from the
      // second block on: 512, 1024 and 1536 in a 2048-byte file with 512-byte blocks.
      if (std::int64_t(blocks.size()) > blockCount_ || pos < blockSize_ || pos > blobLength_ - blockSize_ ||
          pos % blockSize_ != 0) {
        why = "the chain reaches position " + N(pos) + " outside the blocks";
        return {};
      }
      // usedBlocks_ covers values accepted earlier, the local list a chain that returns to itself.
      // When two values share a block, the one met first keeps it.
      if (usedBlocks_.count(pos) || std::find(blocks.begin(), blocks.end(), pos) != blocks.end()) {
        why = "block " + N(pos) + " is used twice";
        return {};
      }
      const BlockHeader b = ReadBlock(pos);
      if (blocks.empty()) {
        total = b.total;
        if (b.owner != r || b.field != f) {
          why = "the first block " + N(pos) + " belongs to record " + N(b.owner) + " field " + N(b.field);
          return {};
        }
      } else if (b.owner != -1) {
        why = "block " + N(pos) + " starts another value";
        return {};
      }
      // The back link must name the block just visited, the total must match the first block's,
      // and every block except the last must be full.
      if (b.prev != prev || b.total != total || b.used < 1 || b.used > payload || (b.next != -1 && b.used != payload)) {
        why = "block " + N(pos) + " is not a block of this value";
        return {};
      }
      sum += b.used;
      blocks.push_back(pos);
      prev = pos;
      pos = b.next;
    }
    // Also catches a reference of -1: the loop never runs, sum is 0 and total is still -1. An
    // empty result therefore comes with a reason set, which RepairBlobs relies on.
    if (sum != total) {
      why = "the chain holds " + N(sum) + " of " + N(total) + " bytes";
      return {};
    }
    return blocks;
  }

  // Works in three stages: drop a partial block at the end, collect the blocks live values use
  // while clearing fields with broken chains, then turn the remaining blocks into the free chain.
  void RepairBlobs() {
    const std::string path = BlobFileName(table_);
    blob_ = platform::File::Open(path, dryRun_ ? platform::FileAccess::Read : platform::FileAccess::ReadWrite,
                                 platform::FileShare::DenyNone, platform::FileDisposition::OpenExisting);
    std::uint8_t head[8];
    // The head holds the block size in its first four bytes and the start of the free chain at
    // kBlobHdrFirstFree. Without it no block can be located, so blob repair stops here while the
    // index and free chain steps still run.
    if (!blob_ || blob_->ReadAt(0, head, sizeof head) != std::int64_t(sizeof head)) {
      Unrepaired("blob file: missing or too short");
      return;
    }
    blockSize_ = platform::LoadI32(head);
    blobLength_ = blob_->Size();
    // Must come before the divisions below: it rules out a block size of zero or less and
    // guarantees at least one payload byte per block.
    if (blockSize_ <= kBlobBlockHeader || blockSize_ > kBlobMaxBlockSize || blobLength_ < blockSize_) {
      Unrepaired("blob file: block size " + N(blockSize_) + " cannot be right");
      return;
    }
    const std::string verb = dryRun_ ? "would be " : "";
    if (blobLength_ % blockSize_ != 0) {
      // A block that was being appended: nothing can reach it.
      const std::int64_t cut = blobLength_ - blobLength_ % blockSize_;
      Change("blob file: the " + N(blobLength_ - cut) + " bytes of a block cut short at its end " + verb + "removed");
      if (!dryRun_ && !blob_->SetSize(std::uint64_t(cut))) throw EBlobError(kMsgBlobInternal);
      // Shortened in a dry run too, so the counts that follow match those of a real run. For
      // example, 2348 bytes in 512-byte blocks are cut to 2048, dropping 300.
      blobLength_ = cut;
    }
    blockCount_ = blobLength_ / blockSize_;

    // The values of the live records, and blob fields whose chain is broken.
    std::vector<std::uint8_t> rec(std::size_t(def_.RecordLength));
    for (std::int32_t r = 0; r < std::int32_t(live_.size()); ++r) {
      if (!live_[std::size_t(r)]) continue;
      rec_.ReadRecord(r, rec.data());
      bool changed = false;
      for (int f : def_.BlobFields()) {
        if (!FieldHasValue(rec.data(), f)) continue;
        const TFieldDesc& d = def_.Fields[std::size_t(f)];
        std::string why;
        const auto blocks = ValueBlocks(r, f, GetBlobRef(rec.data(), d), why);
        if (blocks.empty()) {
          Change("record " + N(r) + " field " + d.Name + ": " + why + "; the value is lost and the field " + verb +
                 "cleared");
          // Changes only the buffer. The record is written once after all its blob fields are
          // checked, and not at all in a dry run.
          SetFieldNull(rec.data(), f, d);
          changed = true;
          continue;
        }
        usedBlocks_.insert(blocks.begin(), blocks.end());
      }
      if (changed && !dryRun_) rec_.WriteRecord(r, rec.data());
    }

    // Every other block is free space, chained in ascending order.
    std::vector<std::int32_t> want;
    for (std::int64_t b = 1; b < blockCount_; ++b)
      if (!usedBlocks_.count(b * blockSize_)) want.push_back(std::int32_t(b * blockSize_));
    std::vector<std::int32_t> chain;
    std::int32_t at = platform::LoadI32(head + kBlobHdrFirstFree);
    // Reads the free chain as stored, stopping at a bad position, a block not marked free or a
    // repeat. The size limit keeps a damaged chain from running on.
    while (at > 0 && at % blockSize_ == 0 && at <= blobLength_ - blockSize_ && chain.size() <= want.size()) {
      const BlockHeader b = ReadBlock(at);
      if (!IsFreeBlock(b) || std::find(chain.begin(), chain.end(), at) != chain.end()) break;
      chain.push_back(at);
      at = b.total;
    }
    const bool chainEnds = at <= 0 || chain.size() == want.size();
    // The comparison is by order as well: a chain holding the right blocks in another order, such
    // as 1024 before 512, is written anew with none counted as lost.
    if (chain == want && chainEnds && want.size() <= kBlobMaxFree) return;
    std::set<std::int32_t> inChain(chain.begin(), chain.end());
    std::int64_t lost = 0;
    for (std::int32_t p : want)
      if (!inChain.count(p)) ++lost;
    Change("blob file: " + N(std::int64_t(want.size())) + " blocks no live record uses " + verb +
           "made free space (" + N(lost) + " were outside the free chain)");
    if (dryRun_) {
      if (want.size() > kBlobMaxFree) Change("blob file: would be compacted to keep " + N(kBlobGrowth) + " free blocks");
      return;
    }
    // A writable open refuses a chain of more than ten blocks: the first ten are chained, the
    // rest marked free for the compaction, which takes in every unlinked free block.
    const std::size_t linked = std::min(want.size(), kBlobMaxFree);
    // With 14 free blocks and a limit of ten, the first nine link onward, the tenth ends the chain
    // with -1, and the last four get -1 as well.
    for (std::size_t i = 0; i < want.size(); ++i)
      WriteFreeBlock(want[i], i + 1 < linked ? want[i + 1] : -1);
    platform::StoreI32(head + kBlobHdrFirstFree, want.empty() ? -1 : want.front());
    if (blob_->WriteAt(kBlobHdrFirstFree, head + kBlobHdrFirstFree, 4) != 4) throw EBlobError(kMsgBlobInternal);
    // Gives up this handle before TBlobFile opens the same path for itself.
    blob_.reset();
    if (want.size() > kBlobMaxFree) {
      TBlobFile file;
      file.Open(path, false, [this](std::int32_t r, int f, std::int32_t pos) { SetReference(r, f, pos); });
      file.Compact();
      Change("blob file: compacted to " + N(file.FileLength() / blockSize_) + " blocks, " +
             N(std::int64_t(file.FreeList().size())) + " of them free");
      file.Close();
    }
  }

  // Compaction moved a value's first block.
  void SetReference(std::int32_t r, int f, std::int32_t pos) {
    std::vector<std::uint8_t> rec(std::size_t(def_.RecordLength));
    rec_.ReadRecord(r, rec.data());
    // Byte f at the start of a record is the status of field f.
    rec[std::size_t(f)] = kStatusValue;
    SetBlobRef(rec.data(), def_.Fields[std::size_t(f)], pos);
    rec_.WriteRecord(r, rec.data());
  }

  const std::string table_;
  const bool dryRun_;
  TTableRepairReport& report_;
  // Never read after Lock; it is kept only so that the deny-write share lasts.
  std::unique_ptr<platform::File> lock_;
  TTableDef def_;
  TnrwRecMgr rec_;
  // Indexed by record number, true for live; its size is the record count found by ScanRecords.
  std::vector<bool> live_;
  std::int64_t liveCount_ = 0;
  std::vector<std::int32_t> free_;  // ascending
  // Stays -1 when no live record has an auto-increment value.
  std::int64_t maxAuto_ = -1;
  TTableInfo info_;
  bool infoRead_ = false;
  bool index0Rebuilt_ = false;
  std::unique_ptr<platform::File> blob_;
  std::int32_t blockSize_ = 0;
  std::int64_t blobLength_ = 0, blockCount_ = 0;
  // Byte positions in the blob file, not block numbers, gathered from the chains that passed
  // ValueBlocks.
  std::set<std::int64_t> usedBlocks_;
};

}  // namespace

// The lock is released when the temporary object dies at the end of the statement. If Run throws,
// the caller gets no report, but changes already written stay on disk.
TTableRepairReport RepairTable(const std::string& tableName, bool dryRun) {
  TTableRepairReport report;
  TableRepair(tableName, dryRun, report).Run();
  return report;
}

}  // namespace flat
