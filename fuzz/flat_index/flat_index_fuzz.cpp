// Opens one index of a flat table from fuzzed node-file and level-2 bytes, walks it both
// ways, searches it and, when writable, inserts and deletes an entry.
//
// Input: byte 0 flags (bit 0 large layout, bit 1 writable, bit 2 case-insensitive, bit 3
// descending), bytes 1-2 record count (little-endian, below 4096), bytes 3-6 node-file
// length, then the node file, then the level-2 file.
//
// The records come from a fixed rule (RecordImage); every eleventh is a free record that
// cannot be read. FLAT_INDEX_SEEDS=<folder> writes seed inputs built by the engine and exits.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "flat/usNarweConst.h"
#include "flat/usNarweIdx.h"
#include "platform/Bytes.h"
#include "platform/File.h"

using namespace flat;

namespace {

enum : std::uint8_t { kLarge = 1, kWritable = 2, kCaseInsensitive = 4, kDescending = 8 };

// Field 0: string of 8 bytes; field 1: integer. One index over (string, integer).
TTableDef Definition(std::uint8_t flags) {
  TTableDef def;
  def.Version10 = (flags & kLarge) ? 30 : 21;
  def.FormatVersion = def.Version10 / 10.0;
  TFieldDesc s;
  s.Name = "S";
  s.TypeLetter = 'S';
  s.Size = 8;
  s.Offset = 2;
  TFieldDesc i;
  i.Name = "I";
  i.TypeLetter = 'I';
  i.Size = 4;
  i.Offset = 10;
  def.Fields = {s, i};
  def.RecordLength = 14;
  TIndexDesc ix;
  ix.Name = "P";
  ix.Fields = {0, 1};
  ix.Flags = ixPrimary | ((flags & kCaseInsensitive) ? ixCaseInsensitive : 0) |
             ((flags & kDescending) ? ixDescending : 0);
  def.Indexes = {ix};
  return def;
}

std::vector<std::uint8_t> RecordImage(const TTableDef& def, std::int32_t n) {
  std::vector<std::uint8_t> r(std::size_t(def.RecordLength), 0);
  if (n % 7 != 3) SetFieldString(r.data(), 0, def.Fields[0], (n % 2 ? "k" : "K") + std::to_string(n % 40));
  SetFieldInt32(r.data(), 1, def.Fields[1], (n * 7919) % 10007 - 5000);
  return r;
}
bool IsFree(std::int32_t n) { return n % 11 == 10; }

class Records : public TRecordReader {
 public:
  Records(const TTableDef& def, std::int32_t count) : def_(def), count_(count) {}
  void ReadIndexedRecord(std::int32_t recNo, std::span<std::uint8_t> buffer) override {
    if (recNo < 0 || recNo >= count_ || IsFree(recNo)) throw ENarweRecMgrError(kMsgNwdIoError);
    auto r = RecordImage(def_, recNo);
    std::copy(r.begin(), r.end(), buffer.begin());
  }
  std::int32_t IndexedRecordCount() override { return count_; }
  std::int32_t Append() { return count_++; }

 private:
  const TTableDef& def_;
  std::int32_t count_;
};

std::string Folder() {
  static std::string folder = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "flatidxfuzzXXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  return folder;
}

void Store(const std::string& path, const std::uint8_t* p, std::size_t n) {
  auto f = platform::File::Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                                platform::FileDisposition::CreateAlways);
  if (!f || (n && f->WriteAt(0, p, n) != std::int64_t(n))) std::abort();
}

void Exercise(const TTableDef& def, Records& records, bool writable) {
  const std::string table = Folder() + "/t.nwt";
  TIndex index;
  index.Open(table, def.Version10, MakeIndexKey(def, 0), def.RecordLength, records, !writable);
  const std::int32_t total = index.EntryCount();
  std::int32_t steps = 0;
  for (std::int32_t r = index.First(); r >= 0 && steps <= total; r = index.Next()) {
    ++steps;
    (void)index.Ordinal();
  }
  if (steps > total) std::abort();  // a walk longer than the count list: the index lied
  steps = 0;
  for (std::int32_t r = index.Last(); r >= 0 && steps <= total; r = index.Prior()) ++steps;
  if (steps > total) std::abort();
  for (std::int32_t n = 0; n < 6; ++n) {
    try {
      index.Search(RecordImage(def, n * 5));
      index.RecordAtOrNext();
    } catch (const Exception&) {
    }
  }
  if (writable) {
    const std::int32_t fresh = records.Append();
    auto image = RecordImage(def, fresh);
    if (!index.Search(image)) index.Insert(fresh, image);
    if (index.First() >= 0) index.Delete();
    index.Last();
    index.SavePosition();
    index.RestorePosition();
  }
  index.Close();
}

void RunOne(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return;
  const std::uint8_t flags = data[0];
  const std::int32_t recordCount = platform::LoadU16(data + 1) % 4096;
  std::size_t nodeBytes = platform::LoadU32(data + 3);
  data += 7;
  size -= 7;
  if (nodeBytes > size) nodeBytes = size;
  const std::string table = Folder() + "/t.nwt";
  Store(NodeFileName(table, 0), data, nodeBytes);
  Store(LevelTwoFileName(table, 0), data + nodeBytes, size - nodeBytes);
  const TTableDef def = Definition(flags);
  Records records(def, recordCount);
  try {
    Exercise(def, records, (flags & kWritable) != 0);
  } catch (const Exception&) {
    // Damaged input is reported with the engine's errors; that is the expected outcome.
  }
}

// Seeds: indexes built by the engine, in both layouts and with several flag sets.
void WriteSeeds(const std::string& dir) {
  int seedNo = 0;
  for (std::uint8_t flags : {0, 1, 2, 3, 7, 11, 14, 15}) {
    for (std::int32_t count : {0, 5, 60, 700}) {
      if (count > 100 && !(flags & kLarge) && seedNo % 2) continue;
      const TTableDef def = Definition(flags);
      const std::string table = Folder() + "/t.nwt";
      TIndex::CreateEmptyFiles(table, 0, def.Version10);
      Records records(def, count);
      TIndex index;
      index.Open(table, def.Version10, MakeIndexKey(def, 0), def.RecordLength, records, false);
      std::vector<std::int32_t> order;
      for (std::int32_t n = 0; n < count; ++n)
        if (!IsFree(n)) order.push_back(n);
      std::shuffle(order.begin(), order.end(), std::mt19937(unsigned(count + flags)));
      for (std::int32_t n : order) {
        auto image = RecordImage(def, n);
        if (!index.Search(image)) index.Insert(n, image);
      }
      // Delete a stretch so that free nodes exist.
      for (std::int32_t k = 0; k < count / 3 && index.First() >= 0; ++k) index.Delete();
      index.Close();
      std::string node, l2;
      platform::ReadWholeFile(NodeFileName(table, 0), node);
      platform::ReadWholeFile(LevelTwoFileName(table, 0), l2);
      std::string input(7, '\0');
      input[0] = char(flags);
      platform::StoreU16(input.data() + 1, std::uint16_t(count));
      platform::StoreU32(input.data() + 3, std::uint32_t(node.size()));
      input += node + l2;
      const std::string path = dir + "/seed-" + std::to_string(seedNo++);
      Store(path, reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("FLAT_INDEX_SEEDS")) {
    WriteSeeds(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RunOne(data, size);
  return 0;
}
