/*
 * Checks an nwt table for consistency and collects every finding as a line of text, going on after
 * most of them. CheckTable opens the table and hands the cursor to a Checker, which sorts the
 * records into free and live, then walks each index and, where the table has blobs, each blob
 * chain. The later passes compare what they reach with the live set from the first, so the order
 * matters. Nothing is repaired here.
 */
#include "tools/nwt/NwtCheck.h"

#include <map>
#include <set>

#include "flat/usNarweBlob.h"
#include "flat/usNarweConst.h"
#include "flat/usNarweCursor.h"
#include "flat/usNarweRecord.h"
#include "platform/Bytes.h"
#include "platform/File.h"

namespace nwt {

namespace {

std::string N(long long v) { return std::to_string(v); }

class Checker {
 public:
  // Both references are kept, so the cursor must stay open and the list alive while the checker
  // runs.
  Checker(flat::TnrwDBCursor& eng, std::vector<std::string>& problems) : eng_(eng), problems_(problems) {}

  // CheckRecords must run first: it fills live_, without which each index entry would look like a
  // reference to a dead record.
  void Run(const std::string& table) {
    CheckRecords();
    for (int k = 0; k < eng_.IndexCount(); ++k) CheckIndex(k);
    if (eng_.Def().HasBlob) CheckBlobs(flat::BlobFileName(table));
  }

 private:
  void Problem(const std::string& p) { problems_.push_back(p); }

  // Compares three accounts of the free records: the mark in each record, the chain, and the count
  // and head in the table info.
  void CheckRecords() {
    const std::int32_t n = eng_.RecordCount();
    std::vector<std::uint8_t> rec(std::size_t(eng_.RecordLength()));
    std::set<std::int32_t> freeRecords;
    for (std::int32_t r = 0; r < n; ++r) {
      eng_.ReadRaw(r, rec.data());
      if (flat::IsFreeRecord(rec.data())) freeRecords.insert(r);
      else live_.insert(r);
    }
    const auto& list = eng_.FreeList();
    // The set serves the membership tests in both directions. The count and head are compared with
    // the list itself, which keeps its order and any repeated entry.
    std::set<std::int32_t> listed(list.begin(), list.end());
    for (std::int32_t r : listed)
      if (!freeRecords.count(r)) Problem("free chain: record " + N(r) + " is in the chain but holds a live record");
    for (std::int32_t r : freeRecords)
      if (!listed.count(r)) Problem("free chain: record " + N(r) + " is free but not in the chain");
    const flat::TTableInfo& info = eng_.Info();
    if (info.FreeCount != std::int32_t(list.size()))
      Problem("TableInfo: free count " + N(info.FreeCount) + " but the chain holds " + N(std::int64_t(list.size())));
    if (info.FreeCount > 0 && (list.empty() || info.FirstFree != list.front()))
      Problem("TableInfo: first free record " + N(info.FirstFree) + " is not the head of the chain");
    if (info.FreeCount == 0 && info.FirstFree != -1 && !list.empty())
      Problem("TableInfo: no free records counted but the chain starts at " + N(info.FirstFree));
  }

  // Walks the index from first to last entry and expects each live record exactly once, in
  // strictly ascending order.
  void CheckIndex(int k) {
    flat::TIndex& ix = eng_.Indexes().Index(k);
    const std::string name = "index " + N(k) + " (" + eng_.IndexDesc(k).Name + ")";
    std::vector<std::uint8_t> prev(std::size_t(eng_.RecordLength())), cur(prev.size());
    std::set<std::int32_t> seen;
    std::int32_t prevRec = -1;
    std::int64_t count = 0;
    // Bounds the walk if the index links form a loop: with 10 records the guard is 12, and the
    // 13th entry ends the check.
    const std::int64_t guard = std::int64_t(eng_.RecordCount()) + 2;
    for (std::int32_t r = ix.First(); r >= 0; r = ix.Next()) {
      if (++count > guard) {
        Problem(name + ": more entries than records in the file");
        return;
      }
      // Such an entry still counts towards the total but is not read, so the next live entry is
      // compared with the last live one.
      if (!live_.count(r)) {
        Problem(name + ": entry " + N(count) + " names record " + N(r) + ", which is not a live record");
        continue;
      }
      if (!seen.insert(r).second) Problem(name + ": record " + N(r) + " is listed twice");
      eng_.ReadRecord(r, cur.data());
      // Equal counts as out of order too, so Compare must be negative for each pair of neighbours.
      if (prevRec >= 0 && ix.Compare(prev, cur) >= 0)
        Problem(name + ": records " + N(prevRec) + " and " + N(r) + " are out of order");
      prev.swap(cur);
      prevRec = r;
    }
    if (count != ix.EntryCount())
      Problem(name + ": walked " + N(count) + " entries, the count list says " + N(ix.EntryCount()));
    for (std::int32_t r : live_)
      if (!seen.count(r)) Problem(name + ": live record " + N(r) + " is missing");
  }

  // Follows the block chain of each blob value in the live records, noting who uses each block,
  // and finally looks for blocks that nobody accounts for. Positions are byte offsets in the file
  // and -1 ends a chain.
  void CheckBlobs(const std::string& path) {
    flat::TBlobFile& bf = eng_.Blobs();
    if (!bf.IsOpen()) return;
    auto file = platform::File::Open(path, platform::FileAccess::Read, platform::FileShare::DenyNone,
                                     platform::FileDisposition::OpenExisting);
    if (!file) {
      Problem("blob file: cannot be read");
      return;
    }
    const std::int64_t B = bf.BlockSize();
    const std::int64_t length = file->Size();
    if (length % B != 0) Problem("blob file: length " + N(length) + " is not a multiple of the block size");
    // Block 0 is never accepted as part of a value. With a block size of 512 and a length of 2048
    // there are 4 blocks, and the valid positions are 512, 1024 and 1536.
    const std::int64_t blocks = length / B;
    std::map<std::int64_t, std::string> owner;  // block position -> the value using it
    std::set<std::int64_t> free(bf.FreeList().begin(), bf.FreeList().end());
    std::vector<std::uint8_t> rec(std::size_t(eng_.RecordLength()));
    std::uint8_t h[flat::kBlobBlockHeader];
    for (std::int32_t r : live_) {
      eng_.ReadRecord(r, rec.data());
      for (int f = 0; f < eng_.FieldCount(); ++f) {
        const flat::TFieldDesc& d = eng_.FieldDesc(f);
        if (!flat::IsBlobType(d.TypeLetter) || !flat::FieldHasValue(rec.data(), f)) continue;
        const std::string what = "record " + N(r) + " field " + d.Name;
        std::int64_t pos = flat::GetBlobRef(rec.data(), d), prevPos = -1, total = -1, sum = 0;
        for (std::int64_t step = 0; pos != -1; ++step) {
          if (step > blocks || pos < B || pos > length - B || pos % B != 0) {
            Problem(what + ": chain reaches position " + N(pos) + " outside the blocks");
            break;
          }
          // Catches blocks shared by two values and also a chain that loops back into itself,
          // which is then reported as used by the same value.
          if (owner.count(pos)) {
            Problem(what + ": block " + N(pos) + " is also used by " + owner[pos]);
            break;
          }
          owner[pos] = what;
          if (free.count(pos)) Problem(what + ": block " + N(pos) + " is in the free list");
          if (file->ReadAt(std::uint64_t(pos), h, sizeof h) != std::int64_t(sizeof h)) {
            Problem(what + ": block " + N(pos) + " cannot be read");
            break;
          }
          const std::int32_t next = platform::LoadI32(h + flat::kBhNext), prev = platform::LoadI32(h + flat::kBhPrev),
                             used = platform::LoadI32(h + flat::kBhUsed), own = platform::LoadI32(h + flat::kBhOwner),
                             tot = platform::LoadI32(h + flat::kBhTotal), fld = platform::LoadI32(h + flat::kBhField);
          // Only the first block names the record and field it belongs to; later blocks must carry
          // -1 as owner. The total from the first block is the reference for the rest of the
          // chain.
          if (step == 0) {
            total = tot;
            if (own != r) Problem(what + ": first block " + N(pos) + " names owner " + N(own));
            if (fld != f) Problem(what + ": first block " + N(pos) + " names field " + N(fld));
          } else if (own != -1) {
            Problem(what + ": block " + N(pos) + " is not a first block but names owner " + N(own));
          }
          if (prev != prevPos) Problem(what + ": block " + N(pos) + " links back to " + N(prev));
          if (tot != total) Problem(what + ": block " + N(pos) + " gives total " + N(tot) + ", the first block " + N(total));
          const std::int64_t payload = B - flat::kBlobBlockHeader;
          // Every block but the last must be full. With a payload of P bytes, a value of 2P + 10
          // bytes uses P, P and 10.
          if (used < 1 || used > payload || (next != -1 && used != payload))
            Problem(what + ": block " + N(pos) + " says " + N(used) + " bytes used");
          sum += used;
          prevPos = pos;
          pos = next;
        }
        // total is still -1 if the chain broke before its first header was read, and the
        // comparison is then skipped. A chain cut short later is reported here as well when its
        // sum falls short.
        if (total >= 0 && sum != total) Problem(what + ": chain holds " + N(sum) + " bytes, the value " + N(total));
      }
    }
    // The rest of a broken chain also shows up here, because its blocks were never given an owner.
    for (std::int64_t b = 1; b < blocks; ++b)
      if (!owner.count(b * B) && !free.count(b * B))
        Problem("blob file: block " + N(b * B) + " is neither used nor free");
  }

  flat::TnrwDBCursor& eng_;
  std::vector<std::string>& problems_;
  // Numbers of the records not marked free, filled by CheckRecords.
  std::set<std::int32_t> live_;
};

}  // namespace

// Returns 0 when nothing was found, 1 when there are problems and 2 when the table is missing or
// cannot be opened. problems should be empty on entry, since any line already in it makes the
// result 1.
int CheckTable(const std::string& table, std::vector<std::string>& problems) {
  if (!platform::FileExists(platform::ResolvePath(table))) {
    problems.push_back("File not found: " + table);
    return 2;
  }
  flat::TnrwDBCursor eng;
  const int code = eng.OpenTable(table, flat::TnrwOpenMode::ReadShareAll, 0);
  if (code != flat::kOpenOk) {
    std::string msg = table + " cannot be opened for exclusive use.";
    if (code != flat::kOpenDefinitionLocked) msg += std::string(" ") + " The table may be corrupted. Suggest rebuild";
    if (!eng.LastErrorText().empty()) msg += " (" + eng.LastErrorText() + ")";
    problems.push_back(msg);
    return 2;
  }
  // An exception from a pass becomes one more problem line, so earlier findings are kept and the
  // table is still closed.
  try {
    Checker(eng, problems).Run(table);
  } catch (const std::exception& e) {
    problems.push_back(std::string("check stopped: ") + e.what());
  }
  eng.CloseTable();
  return problems.empty() ? 0 : 1;
}

}  // namespace nwt
