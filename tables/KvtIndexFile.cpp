/*
 * Turns the bytes of T.idx into index definitions and record-number arrays, and turns them back
 * into bytes. Reading goes through the header, then the definitions, then the arrays, and the
 * status moves up from Damaged to NoArrays to Intact as each stage holds, so an early return
 * reports how far the file could be used. Definitions are checked against the table's layout while
 * they are parsed. The writer emits the same fields in the same order, so a change to the format
 * has to be made on both sides.
 */
#include "tables/KvtIndexFile.h"

#include <cmath>

namespace kvt {

using namespace platform;

namespace {

// While reading, the slot width comes from the file's own version, because names must be parsed
// before the versions are compared.
std::size_t NameSlotOf(double version) { return version > 4.499 ? 256 : 21; }
// The added 0.001 absorbs rounding in the stored double: 2.2 counts as having the byte, 2.1 does
// not.
bool HasOptions(double version) { return version + 0.001 > 2.2; }

bool ValidSegment(std::int32_t f, const TKvtIndexLayout& layout) {
  if (f == kRecordIdSegment) return true;
  return f >= 0 && f < layout.FieldCount() && KvtIndexableType(layout.Fields[std::size_t(f)].Type);
}

// One definition; false when it does not fit the file or makes no sense for the table.
bool ReadDefinition(ByteReader& r, double version, const TKvtIndexLayout& layout, IndexHeaderType& def) {
  const std::size_t slot = NameSlotOf(version);
  if (!r.Has(slot)) return false;
  def.Name = r.ShortString(slot);
  if (def.Name.empty()) return false;
  if (!r.Has(4)) return false;
  const std::int64_t count = r.I32();
  // Computed in 64 bits and tested before the count sizes anything, so a damaged count cannot
  // cause a huge allocation. A table of 3 fields allows 4 × 4 × 10 = 160 segments.
  const std::int64_t limit = (std::int64_t(layout.FieldCount()) + 1) * (layout.FieldCount() + 1) * 10;
  if (count < 1 || count > limit) return false;
  const std::size_t bits = IndexHeaderType::BitBytes(std::size_t(count));
  // One check covers the reads below. With 3 segments from version 2.2 on: 12 bytes of segments, 2
  // × 1 of bits, 2 flags and 1 options byte, 17 in all.
  const std::size_t rest = std::size_t(count) * 4 + 2 * bits + 2 + (HasOptions(version) ? 1 : 0);
  if (!r.Has(rest)) return false;
  def.Segments.resize(std::size_t(count));
  for (auto& s : def.Segments) {
    s = r.I32();
    if (!ValidSegment(s, layout)) return false;
  }
  const Bytes asc = r.Take(bits), ci = r.Take(bits);
  def.AscendingBits.assign(asc.begin(), asc.end());
  def.CaseInsensitiveBits.assign(ci.begin(), ci.end());
  def.CaseInsensitive = r.U8() != 0;
  def.Descending = r.U8() != 0;
  def.Options = HasOptions(version) ? r.U8() : 0;
  return true;
}

// An array must hold every record of the table exactly once.
bool ReadArray(ByteReader& r, std::int32_t recordCount, std::vector<bool>& seen, std::vector<std::int32_t>& out) {
  if (!r.Has(std::size_t(recordCount) * 4)) return false;
  seen.assign(std::size_t(recordCount), false);
  out.resize(std::size_t(recordCount));
  for (auto& n : out) {
    n = r.I32();
    // With exactly recordCount entries, being in range and unrepeated makes the array a
    // permutation: for 3 records 2, 0, 1 passes and 2, 0, 2 fails.
    if (n < 0 || n >= recordCount || seen[std::size_t(n)]) return false;
    seen[std::size_t(n)] = true;
  }
  return true;
}

}  // namespace

TKvtIndexFileRead KvtReadIndexFile(Bytes data, const TKvtIndexLayout& layout, std::int32_t recordCount,
                                   std::int32_t changeCounter) {
  TKvtIndexFileRead out;
  if (data.size() < kIndexFileHeaderSize) return out;
  ByteReader r(data);
  out.ChangeCounter = r.I32();
  const std::int32_t indexCount = r.I32();
  out.Version = r.F64();
  if (indexCount <= 0) return out;

  for (std::int32_t i = 0; i < indexCount; ++i) {
    IndexHeaderType def;
    if (!ReadDefinition(r, out.Version, layout, def)) {
      // The definitions have no length prefix, so after a bad one the start of the next is unknown
      // and the whole list goes. SystemNamesRead keeps its count for the caller.
      out.Definitions.clear();
      return out;
    }
    if (def.Name.rfind(kSystemIndexPrefix, 0) == 0) ++out.SystemNamesRead;
    out.Definitions.push_back(std::move(def));
  }
  // A file of another format version has names in slots of another width: not to be trusted.
  if (out.Version != layout.Version) {
    out.Definitions.clear();
    return out;
  }

  out.Status = TKvtIndexFileStatus::NoArrays;
  if (recordCount > 0 && out.ChangeCounter == changeCounter) {
    std::vector<bool> seen;
    out.Arrays.resize(out.Definitions.size());
    out.Status = TKvtIndexFileStatus::Intact;
    // The arrays follow one another in definition order, so the reader must take them before
    // temporary definitions are removed below.
    for (auto& a : out.Arrays) {
      if (!ReadArray(r, recordCount, seen, a)) {
        out.Arrays.clear();
        out.Status = TKvtIndexFileStatus::NoArrays;
        break;
      }
    }
  } else if (recordCount <= 0) {
    // An empty table has no arrays that could be stale, so a differing ChangeCounter does not
    // matter here and Arrays stays empty.
    out.Status = TKvtIndexFileStatus::Intact;
  }
  // Temporary indexes are never written: such a name comes from no file of this engine, and
  // is dropped with its array. A file left without definitions is damaged.
  for (std::size_t i = out.Definitions.size(); i-- > 0;) {
    if (!out.Definitions[i].Temporary()) continue;
    out.Definitions.erase(out.Definitions.begin() + std::ptrdiff_t(i));
    if (!out.Arrays.empty()) out.Arrays.erase(out.Arrays.begin() + std::ptrdiff_t(i));
  }
  if (out.Definitions.empty()) {
    out.Arrays.clear();
    out.Status = TKvtIndexFileStatus::Damaged;
  }
  return out;
}

std::string KvtWriteIndexFile(std::int32_t changeCounter, const TKvtIndexLayout& layout,
                              const std::vector<const IndexHeaderType*>& definitions,
                              const std::vector<const std::vector<std::int32_t>*>& arrays, std::int32_t recordCount) {
  std::string out;
  ByteWriter w(out);
  w.I32(changeCounter);
  w.I32(std::int32_t(definitions.size()));
  w.F64(layout.Version);
  const std::size_t slot = NameSlotOf(layout.Version);
  for (const IndexHeaderType* d : definitions) {
    w.ShortString(slot, d->Name);
    w.I32(d->SegmentCount());
    for (std::int32_t s : d->Segments) w.I32(s);
    const std::size_t bits = IndexHeaderType::BitBytes(d->Segments.size());
    // Missing bit bytes are written as 0, so the definition keeps the length the reader derives
    // from the segment count.
    for (std::size_t i = 0; i < bits; ++i) w.U8(i < d->AscendingBits.size() ? d->AscendingBits[i] : 0);
    for (std::size_t i = 0; i < bits; ++i) w.U8(i < d->CaseInsensitiveBits.size() ? d->CaseInsensitiveBits[i] : 0);
    w.U8(d->CaseInsensitive ? 1 : 0);
    w.U8(d->Descending ? 1 : 0);
    if (HasOptions(layout.Version)) w.U8(d->Options);
  }
  if (recordCount > 0) {
    out.reserve(out.size() + arrays.size() * std::size_t(recordCount) * 4);
    for (const auto* a : arrays) {
      const std::size_t at = out.size();
      out.resize(at + std::size_t(recordCount) * 4);
      // Every array fills exactly recordCount slots, with 0 past its own end, so the next array
      // starts where the reader expects it.
      for (std::int32_t i = 0; i < recordCount; ++i)
        StoreI32(out.data() + at + std::size_t(i) * 4, std::size_t(i) < a->size() ? (*a)[std::size_t(i)] : 0);
    }
  }
  return out;
}

}  // namespace kvt
