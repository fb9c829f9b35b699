/*
 * Keeps the indexes of one table, each an array of physical record numbers in key order. Arrays
 * come from T.idx or are sorted from the host's records; inserts, updates and deletes then move
 * single entries, found by a halving search. An index that is not kept up is marked unbuilt and
 * sorted again when it is needed, so Built has to be true before an array is searched. Heads
 * caches the start of each record's key by record number and must change together with the
 * records. Inserting expects the array as it was before the new record, and removing expects the
 * host to still count and serve the record being deleted.
 */
#include "tables/KvtIndexSet.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "container/files/AbstractFile.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "tables/KvtExcept.h"
#include "tables/KvtIndexFile.h"

namespace kvt {

namespace {

const std::string kAdd = "Error in TKorvelDataManager.InternalAddIndex - ";
const std::string kDelete = "Error in TKorvelDataManager.DeleteIndex - ";

// Keys of one build pass stay below this many bytes; more indexes take more passes.
constexpr std::size_t kBuildPassBytes = std::size_t(64) << 20;

// Empty parts and surrounding spaces are dropped: "Name; ;Age" gives Name and Age. The parts are
// views into the caller's text, which has to outlive them.
std::vector<std::string_view> SplitList(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    const std::size_t semi = list.find(';');
    std::string_view part = list.substr(0, semi);
    list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

[[noreturn]] void RaiseFieldNotFound(std::string_view name) {
  throw KvtException(kvErrAddIndexFieldNotFound, {std::string(name)});
}

bool IsTextKey(platform::TFieldType t) { return t == platform::ftString || t == platform::ftWideString; }

}  // namespace

TKvtIndexSet::TKvtIndexSet(TKvtIndexHost& host, const TKvtCollation& collation)
    : host_(host), collation_(collation), tick_(platform::TickCount), random_(std::random_device{}()) {}

// Names are matched by the table's collation without regard to case, so "City" and "CITY" cannot
// name two indexes.
std::int32_t TKvtIndexSet::IndexPosition(std::string_view name) const {
  for (std::size_t i = 0; i < indexes_.size(); ++i)
    if (collation_.Compare(indexes_[i]->Header.Name, name, true) == 0) return std::int32_t(i);
  return -1;
}

// Keeps the order of the list and its repeats. With the record id named id and City as field 2,
// "id;City" gives -1, 2. Without raise an unknown name is passed over.
std::vector<std::int32_t> TKvtIndexSet::ResolveFields(std::string_view list, bool raise) const {
  std::vector<std::int32_t> out;
  const TKvtIndexLayout& layout = host_.IndexLayout();
  for (std::string_view name : SplitList(list)) {
    std::int32_t f = kRecordIdSegment;
    if (collation_.Compare(name, layout.IdFieldName, true) != 0) {
      f = -2;
      for (std::size_t i = 0; i < layout.Fields.size() && f == -2; ++i)
        if (collation_.Compare(name, layout.Fields[i].Name, true) == 0) f = std::int32_t(i);
    }
    if (f == -2) {
      if (raise) RaiseFieldNotFound(name);
      continue;
    }
    out.push_back(f);
  }
  return out;
}

// The arguments are checked before indexes_ is touched, and a failed build takes the new entry out
// again, so an exception from either leaves the set of indexes as it was. An exception while
// saving comes after the index has been added.
void TKvtIndexSet::InternalAddIndex(std::string_view name, std::string_view fields,
                                    std::string_view caseInsensitiveFields, std::string_view descendingFields,
                                    std::uint8_t options, bool keepFile, TKvtBuildCaller caller) {
  const TKvtIndexLayout& layout = host_.IndexLayout();
  if (name.empty()) throw Exception(kAdd + "name is empty.");
  if (name.size() > layout.MaxIndexNameLength()) throw Exception(kAdd + "name length > ." + "253");
  const std::vector<std::int32_t> segments = ResolveFields(fields, true);
  // Unknown names in these two lists are ignored, and a known field that is not among the segments
  // has no effect.
  const std::vector<std::int32_t> ci = ResolveFields(caseInsensitiveFields, false);
  const std::vector<std::int32_t> desc = ResolveFields(descendingFields, false);
  if (segments.empty()) throw Exception(kAdd + "empty field name list");

  // The record id is given a type that is not text, so the case rule cannot be set for it.
  auto TypeOf = [&](std::int32_t f) { return f < 0 ? platform::ftAutoInc : layout.Fields[std::size_t(f)].Type; };
  IndexHeaderType def;
  def.Name = AnsiString(name);
  def.Segments = segments;
  std::vector<bool> directions;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::int32_t f = segments[i];
    const bool descending = (options & ixDescending) || std::find(desc.begin(), desc.end(), f) != desc.end();
    const bool caseInsensitive = IsTextKey(TypeOf(f)) && ((options & ixCaseInsensitive) ||
                                                            std::find(ci.begin(), ci.end(), f) != ci.end());
    // Relies on def.Segments being assigned above, because SetBits sizes the bit arrays from it.
    def.SetBits(i, !descending, caseInsensitive);
    directions.push_back(!descending);
  }
  if (directions.empty()) throw Exception(kAdd + "empty sort orders list");
  if (IndexExists(name)) throw Exception(kAdd + "index \"" + std::string(name) + "\" already exists!");
  for (std::int32_t f : segments)
    if (f >= 0 && !KvtIndexableType(TypeOf(f))) throw Exception(kAdd + "unsupported field type!");
  def.Options = options;
  def.CaseInsensitive = options & ixCaseInsensitive;
  def.Descending = options & ixDescending;

  auto index = std::make_unique<TKvtIndex>();
  // The plan is made before def is moved into the header, which leaves def without its segments.
  index->Plan = TKvtKeyPlan::ForRecords(def, layout);
  index->Header = std::move(def);
  // Appended before the build because BuildIndex finds an index by position.
  indexes_.push_back(std::move(index));
  try {
    BuildIndex(Count() - 1, caller);
  } catch (...) {
    indexes_.pop_back();
    throw;
  }
  if (!keepFile) SaveIndexFile();
}

std::int32_t TKvtIndexSet::DeleteIndex(std::string_view name, bool keepFile) {
  if (!host_.TableOpen()) throw Exception(kDelete + "table is not opened.");
  if (name.empty()) throw Exception(kDelete + "name is empty.");
  const std::int32_t pos = IndexPosition(name);
  if (pos < 0) throw Exception(kDelete + "index \"" + std::string(name) + "\" doesn't exist!");
  // Refused before anything is removed: a table needs at least one index to be walked.
  if (indexes_.size() == 1) throw Exception("TKorvelDataManager.DeleteIndex - last index deleted!");
  indexes_.erase(indexes_.begin() + pos);
  if (!keepFile) SaveIndexFile();
  // Returns the position the index had; indexes behind it have moved down by one, so positions
  // held elsewhere may need adjusting.
  return pos;
}

AnsiString TKvtIndexSet::CreateTemporaryIndex(std::string_view fields, std::string_view caseInsensitiveFields,
                                              std::string_view descendingFields) {
  std::uniform_int_distribution<std::int32_t> draw(0, 2147483646);
  AnsiString name;
  // Draws again until the name is free. The file is left alone, since SaveIndexFile skips names
  // with this prefix.
  do {
    name = kTemporaryIndexPrefix + std::to_string(draw(random_));
  } while (IndexExists(name));
  InternalAddIndex(name, fields, caseInsensitiveFields, descendingFields, 0, true);
  return name;
}

void TKvtIndexSet::CreateSystemIndexes(bool autoIndexes) {
  const TKvtIndexLayout& layout = host_.IndexLayout();
  // Names are cut to what the table's format can store; an automatic index whose cut name is
  // taken already, or whose field name cannot be listed, is left out, so that replacing a
  // damaged file always succeeds.
  auto add = [&](AnsiString name, std::string_view field, std::uint8_t options) {
    // Where the format allows 20 characters, "@" and a field name of 25 characters are cut to "@"
    // and the first 19. Two long names can meet this way, and the first one wins.
    if (name.size() > layout.MaxIndexNameLength()) name.resize(layout.MaxIndexNameLength());
    if (IndexExists(name)) return;
    InternalAddIndex(name, field, "", "", options, true, TKvtBuildCaller::Silent);
  };
  // Comes first, so in an empty set the index over the record id gets position 0.
  add(kSystemIndexPrefix + layout.IdFieldName, layout.IdFieldName, ixUnique);
  if (!autoIndexes) return;
  for (const TKvtIndexField& f : layout.Fields) {
    // The name tests ensure that ResolveFields sees one whole name, so at(0) has an element. A
    // field sharing the record id's name resolves to -1 and is skipped, as the id index already
    // exists.
    if (!KvtIndexableType(f.Type) || f.Name.empty() || f.Name.find(';') != AnsiString::npos ||
        f.Name.front() == ' ' || f.Name.back() == ' ' || ResolveFields(f.Name, false).at(0) < 0)
      continue;
    // A text field gets two indexes, such as "@@City" without regard to case and "@City" with it.
    if (IsTextKey(f.Type)) add(kAutoCaseInsensitivePrefix + f.Name, f.Name, ixCaseInsensitive);
    add(kSystemIndexPrefix + f.Name, f.Name, 0);
  }
}

void TKvtIndexSet::BuildIndex(std::int32_t pos, TKvtBuildCaller caller) {
  TKvtIndex& index = At(pos);
  // Makes the call cheap for a built index, so callers can ask for it just before they use the
  // array.
  if (index.Built) return;
  Build({&index}, host_.SourceRecordCount(), caller == TKvtBuildCaller::OnDemand ? progress_ : nullptr);
}

void TKvtIndexSet::RebuildAllIndexes() {
  // All indexes are marked unbuilt first and then built together, so that one pass over the
  // records serves several of them.
  for (auto& index : indexes_) {
    index->Built = false;
    DropHeads(*index);
  }
  BuildUnbuilt(host_.SourceRecordCount());
}

void TKvtIndexSet::BuildUnbuilt(std::int32_t recordCount) {
  std::vector<TKvtIndex*> list;
  for (auto& index : indexes_)
    if (!index->Built) list.push_back(index.get());
  if (!list.empty()) Build(list, recordCount, nullptr);
}

// The keys of every record are taken once per pass, then each index sorts over its own keys.
void TKvtIndexSet::Build(const std::vector<TKvtIndex*>& list, std::int32_t recordCount,
                         TKvtIndexProgress* progress) {
  const TKvtIndexLayout& layout = host_.IndexLayout();
  const std::size_t n = std::size_t(std::max(recordCount, 0));
  std::size_t first = 0;
  while (first < list.size()) {
    std::vector<TKvtKeyPlan> plans;
    std::size_t bytes = 0, last = first;
    // The size is tested after an index has joined, so a pass holds at least one index however
    // large its keys are. With 1,000,000 records and 9-byte keys, seven indexes take 63,000,000
    // bytes, still below the limit of 67,108,864, so an eighth joins and ends the pass.
    do {
      plans.push_back(TKvtKeyPlan::ForKeys(list[last]->Header, layout, &collation_));
      bytes += plans.back().KeySize() * n;
      ++last;
    } while (last < list.size() && bytes < kBuildPassBytes);

    std::vector<std::vector<std::uint8_t>> keys(plans.size());
    for (std::size_t k = 0; k < plans.size(); ++k) keys[k].resize(std::max<std::size_t>(plans[k].KeySize() * n, 1));
    for (std::size_t r = 0; r < n; ++r) {
      // The image is used up for all plans of the pass before the next record is fetched, so no
      // page has to be pinned here.
      const std::uint8_t* image = host_.RecordPointer(std::int32_t(r));
      for (std::size_t k = 0; k < plans.size(); ++k)
        plans[k].ExtractKey(list[first + k]->Plan, image, keys[k].data() + r * plans[k].KeySize());
    }
    for (std::size_t k = 0; k < plans.size(); ++k) {
      TKvtIndex& index = *list[first + k];
      // Stays false until the sort has returned: if the sort throws, the index counts as unbuilt
      // and its unfinished array is not used.
      index.Built = false;
      DropHeads(index);
      index.Records.resize(n);
      // Starts from the numbers 0 to n - 1; record r has its key at r × KeySize in the key buffer,
      // so the sort moves numbers and leaves the keys in place.
      std::iota(index.Records.begin(), index.Records.end(), 0);
      KvtSortIndex(index.Records, keys[k].data(), plans[k], collation_, recordCount, progress);
      index.Built = true;
    }
    first = last;
  }
}

void TKvtIndexSet::Clear() { indexes_.clear(); }

void TKvtIndexSet::LoadIndexFile() {
  const TKvtIndexLayout& layout = host_.IndexLayout();
  ksfs::TAbstractFile& file = host_.IndexFile();
  const std::int64_t size = file.Size();
  std::vector<std::uint8_t> data;
  // An empty file, or one too long for a 32-bit read length, is passed on as no data, which the
  // reader reports as damaged.
  if (size > 0 && size <= std::numeric_limits<std::int32_t>::max()) {
    data.resize(std::size_t(size));
    file.SetPosition(0);
    file.ReadBuffer(data.data(), std::int32_t(size));
  }
  const std::int32_t recordCount = host_.SourceRecordCount();
  TKvtIndexFileRead read = KvtReadIndexFile(data, layout, recordCount, host_.ChangeCounter());
  indexes_.clear();
  fileChangeCounter_ = read.ChangeCounter;
  if (read.Status == TKvtIndexFileStatus::Damaged) {
    // The index over the record id accounts for one "@" name, so more than one in the damaged file
    // shows that the fields had automatic indexes too, and those are made again.
    CreateSystemIndexes(read.SystemNamesRead > 1);
    if (!host_.ReadOnly()) SaveIndexFile();
    return;
  }
  // With an intact file the stored arrays are taken over. With an empty table Arrays has no
  // entries, so it is not accessed and the index counts as built with no records.
  for (std::size_t i = 0; i < read.Definitions.size(); ++i) {
    auto index = std::make_unique<TKvtIndex>();
    index->Header = std::move(read.Definitions[i]);
    index->Plan = TKvtKeyPlan::ForRecords(index->Header, layout);
    if (read.Status == TKvtIndexFileStatus::Intact) {
      if (recordCount > 0) index->Records = std::move(read.Arrays[i]);
      index->Built = true;
    }
    indexes_.push_back(std::move(index));
  }
  // Sorts what came without a usable array; the file is not rewritten at this point.
  BuildUnbuilt(recordCount);
}

void TKvtIndexSet::SaveIndexFile() {
  const std::int32_t recordCount = host_.SourceRecordCount();
  std::vector<const IndexHeaderType*> defs;
  std::vector<const std::vector<std::int32_t>*> arrays;
  for (std::int32_t i = 0; i < Count(); ++i) {
    if (At(i).Header.Temporary()) continue;
    // An index left behind by a burst of changes has a stale array, so it is sorted before its
    // array is listed for writing.
    BuildIndex(i, TKvtBuildCaller::Silent);
    defs.push_back(&At(i).Header);
    arrays.push_back(&At(i).Records);
  }
  const std::int32_t changeCounter = host_.ChangeCounter();
  const std::string bytes = KvtWriteIndexFile(changeCounter, host_.IndexLayout(), defs, arrays, recordCount);
  ksfs::TAbstractFile& file = host_.IndexFile();
  file.SetPosition(0);
  file.WriteBuffer(bytes.data(), std::int32_t(bytes.size()));
  // Cuts off what remains of a longer earlier file, after the new bytes are in place.
  file.SetSize(std::int64_t(bytes.size()));
  fileChangeCounter_ = changeCounter;
}

// Tells whether a change has to be carried into every index or just the current one. Above
// kMaintainAllBelow records the answer is yes, and unbuilt indexes are sorted first. Below it,
// changes that follow each other within kBurstInterval are counted; once the count passes
// kBurstLimit the other indexes are left to be sorted later. A longer pause sets the count back to
// 0.
bool TKvtIndexSet::MaintainAll(std::int32_t recordsBefore) {
  if (recordsBefore > kMaintainAllBelow) {
    BuildUnbuilt(recordsBefore);
    return true;
  }
  const std::uint32_t now = tick_();
  bool all = true;
  if (now - previousTick_ < kBurstInterval) {
    ++burstCount_;
    all = burstCount_ <= kBurstLimit;
  } else {
    burstCount_ = 0;
  }
  previousTick_ = now;
  return all;
}

int TKvtIndexSet::CompareImages(std::int32_t pos, const std::uint8_t* a, const std::uint8_t* b) const {
  return KvtCompareKeys(Index(pos).Plan, collation_, a, b);
}

std::int32_t TKvtIndexSet::SearchPosition(std::int32_t pos, const std::uint8_t* image, std::int32_t n) {
  return Search(At(pos), image, n);
}

// A head covers the first segment alone, so its type decides. For other types Search compares
// whole keys.
bool TKvtIndexSet::HasHeads(const TKvtIndex& index) const {
  const auto& segments = index.Plan.Segments();
  if (segments.empty()) return false;
  const TKvtKeySegment& s = segments[0];
  if (s.RecordId || s.Type == platform::ftInteger) return true;
  // Texts compare by collation ranks only in fast mode, with the end of a text ranking first.
  return s.Type == platform::ftString && collation_.FastMode() && collation_.Rank(0) == 0;
}

// The top bit tells a value from null (null orders first); the rest holds the value's order:
// an integer's, or the first eight ranks of a text (upper-case ranks without regard to case,
// zeros after its end) halved. Where two heads differ the segments compare the same way; equal
// heads say nothing.
std::uint64_t TKvtIndexSet::Head(const TKvtIndex& index, const std::uint8_t* image) const {
  const TKvtKeySegment& s = index.Plan.Segments()[0];
  constexpr std::uint64_t kValue = std::uint64_t(1) << 63;
  if (s.RecordId) return kValue | platform::LoadU32(image + s.Offset);
  if (image[s.NullByte] & s.NullMask) return 0;
  // Flipping the sign bit makes signed order unsigned: -1 becomes 7FFFFFFF and 5 becomes 80000005
  // in hexadecimal, so -1 stays below 5.
  if (s.Type == platform::ftInteger) return kValue | (platform::LoadU32(image + s.Offset) ^ 0x80000000u);
  std::uint64_t ranks = 0;
  for (std::int32_t k = 0; k < 8; ++k) {
    const std::uint8_t c = k < s.Size ? image[s.Offset + k] : 0;
    ranks <<= 8;
    if (c == 0) {
      // Moves the ranks to the top as if zeros followed: after a text of two characters the total
      // shift is 48 bits, so short and long texts line up at their first character.
      ranks <<= 8 * (7 - k);
      break;
    }
    const std::uint8_t r = collation_.Rank(c);
    ranks |= s.CaseInsensitive ? collation_.UpperRank(r) : r;
  }
  // Halving makes room for the value bit and loses the lowest bit of the eighth rank; texts that
  // differ just there get equal heads and are told apart by the full comparison.
  return kValue | (ranks >> 1);
}

bool TKvtIndexSet::EnsureHeads(TKvtIndex& index) {
  if (!index.Built || !HasHeads(index)) return false;
  // Heads of another length than the array are not used, and the search falls back on comparing
  // records.
  if (index.HeadsValid) return index.Heads.size() == index.Records.size();
  const std::size_t n = index.Records.size();
  if (n > std::size_t(host_.SourceRecordCount())) return false;
  index.Heads.resize(n);
  // Filled by physical record number, not by position, so moving an entry within the array leaves
  // the heads valid. The flag is set after the loop, so a failed read leaves them invalid.
  for (std::size_t r = 0; r < n; ++r) index.Heads[r] = Head(index, host_.RecordPointer(std::int32_t(r)));
  index.HeadsValid = true;
  return true;
}

// Gives the position of an entry with an equal key, or else the place from 0 to n where the image
// belongs. The step halves down to 1 and the search ends when two neighbouring probes lie on
// either side. For keys 10, 20 up to 80 and image 35 it probes 4 (50), 2 (30) and 3 (40) and
// returns 3. The array must be sorted by the same plan.
std::int32_t TKvtIndexSet::Search(TKvtIndex& index, const std::uint8_t* image, std::int32_t n) {
  n = std::min<std::int32_t>(n, std::int32_t(index.Records.size()));
  if (n <= 0) return 0;
  const bool heads = EnsureHeads(index);
  const std::uint64_t head = heads ? Head(index, image) : 0;
  const bool descending = !index.Plan.Segments().empty() && index.Plan.Segments()[0].Descending;
  std::int32_t probe = n / 2, step = std::max(n / 2, 1);
  // Starting at -2 keeps the neighbour tests below from matching on the first probe, since no
  // position lies next to it.
  std::int32_t lastProbe = -2, lastSign = 0;
  for (;;) {
    const std::int32_t rec = index.Records[std::size_t(probe)];
    int c;
    if (heads && index.Heads[std::size_t(rec)] != head) {
      // The first segments differ, and so the keys, the way the heads do.
      c = head < index.Heads[std::size_t(rec)] ? -1 : 1;
      // Heads are built in ascending order whatever the segment's direction, so the sign is turned
      // here; KvtCompareKeys does that by itself.
      if (descending) c = -c;
    } else {
      c = KvtCompareKeys(index.Plan, collation_, image, host_.RecordPointer(rec));
    }
    // Among equal keys this can be any one of them, not the first, which is why FindEntry and
    // CheckKeyViolations look to both sides.
    if (c == 0) return probe;
    const int sign = c < 0 ? -1 : 1;
    // Two neighbouring probes on either side: the place is between them.
    if (probe - lastProbe == 1 && lastSign > 0 && sign < 0) return probe;
    if (lastProbe - probe == 1 && lastSign < 0 && sign > 0) return probe + 1;
    if (sign < 0 && probe == 0) return 0;
    if (sign > 0 && probe == n - 1) return n;
    lastProbe = probe;
    lastSign = sign;
    step = std::max(step / 2, 1);
    probe = std::clamp(sign < 0 ? probe - step : probe + step, 0, n - 1);
  }
}

// Finds the entry of one particular record, where Search finds just an equal key. From the place
// found it looks one step left, one step right, then two, and so on to both ends, so the nearest
// positions come first and -1 means that the number is not among the first n entries.
std::int32_t TKvtIndexSet::FindEntry(TKvtIndex& index, const std::uint8_t* image, std::int32_t physRecNo,
                                     std::int32_t n) {
  n = std::min<std::int32_t>(n, std::int32_t(index.Records.size()));
  if (n <= 0) return -1;
  // Search can return n, one past the last entry, so the start is held inside the array.
  const std::int32_t at = std::min(Search(index, image, n), n - 1);
  const auto& r = index.Records;
  if (r[std::size_t(at)] == physRecNo) return at;
  for (std::int32_t d = 1; d < n; ++d) {
    if (at - d >= 0 && r[std::size_t(at - d)] == physRecNo) return at - d;
    if (at + d < n && r[std::size_t(at + d)] == physRecNo) return at + d;
    if (at - d < 0 && at + d >= n) break;
  }
  return -1;
}

std::int32_t TKvtIndexSet::FindRecordPosition(std::int32_t pos, std::int32_t physRecNo, std::int32_t entryCount) {
  const std::uint8_t* image = host_.RecordPointer(physRecNo);
  // The image points into the host's page, and the search reads other records while it still needs
  // it. The pin keeps the page in place and is released on the exception path as well.
  host_.LockRecordPage(physRecNo);
  std::int32_t found;
  try {
    found = FindEntry(At(pos), image, physRecNo, entryCount);
  } catch (...) {
    host_.UnlockRecordPage(physRecNo);
    throw;
  }
  host_.UnlockRecordPage(physRecNo);
  return found;
}

// Whether index i takes part in a change of a table of n records: an index whose array does not
// hold n entries is stale; the current index is the one the dataset walks, so it is rebuilt and
// always follows; the others follow only when every index is maintained, else they wait unbuilt
// for the next burst.
bool TKvtIndexSet::Follows(std::int32_t i, std::int32_t currentIndex, std::int32_t n, bool all) {
  TKvtIndex& index = At(i);
  // An array of the wrong length has missed a change, and its positions cannot be used.
  if (index.Built && std::int32_t(index.Records.size()) != n) index.Built = false;
  if (i == currentIndex && !index.Built) Build({&index}, n, nullptr);
  if (!index.Built || (!all && i != currentIndex)) {
    // Marking the index unbuilt is what makes skipping it permissible: a later BuildIndex or
    // BuildUnbuilt sorts it again instead of taking the outdated array.
    index.Built = false;
    DropHeads(index);
    return false;
  }
  return true;
}

// physRecNo is also the number of records before the insert, as the new record goes to the end of
// the table. Returns the place in the current index, or -1 when currentIndex names none.
std::int32_t TKvtIndexSet::InsertIntoIndexes(const std::uint8_t* image, std::int32_t physRecNo,
                                             std::int32_t currentIndex) {
  const bool all = MaintainAll(physRecNo);
  std::int32_t result = -1;
  for (std::int32_t i = 0; i < Count(); ++i) {
    if (!Follows(i, currentIndex, physRecNo, all)) continue;
    TKvtIndex& index = At(i);
    // New records usually get the next id: past the last entry of an index over the id, where
    // the halving search would end after probing its way up to it.
    const bool pastLast = index.Plan.RecordIdOnly() && physRecNo > 0 &&
                          std::int32_t(index.Records.size()) == physRecNo &&
                          KvtCompareKeys(index.Plan, collation_, image, host_.RecordPointer(index.Records.back())) > 0;
    const std::int32_t at = pastLast ? physRecNo : Search(index, image, physRecNo);
    // With the array 2, 0, 1 and new record 3 belonging at place 1, the result is 2, 3, 0, 1.
    index.Records.insert(index.Records.begin() + at, physRecNo);
    if (index.HeadsValid) {
      // The head goes to the end, not to place at, because heads are kept by record number and the
      // new record has the highest.
      if (index.Heads.size() == std::size_t(physRecNo))
        index.Heads.push_back(Head(index, image));
      else
        DropHeads(index);
    }
    if (i == currentIndex) result = at;
  }
  return result;
}

std::int32_t TKvtIndexSet::RepositionInIndexes(const std::uint8_t* oldImage, const std::uint8_t* newImage,
                                               std::int32_t physRecNo, std::int32_t currentIndex) {
  const std::int32_t n = host_.SourceRecordCount();
  const bool all = MaintainAll(n);
  std::int32_t result = -1;
  for (std::int32_t i = 0; i < Count(); ++i) {
    if (!Follows(i, currentIndex, n, all)) continue;
    TKvtIndex& index = At(i);
    std::int32_t oldPos = FindEntry(index, oldImage, physRecNo, n);
    if (oldPos < 0) {
      // The array lost the record: it is sorted again from the records.
      index.Built = false;
      Build({&index}, n, nullptr);
      // The new sort replaces the move, so the record is looked up under its new image.
      oldPos = FindEntry(index, newImage, physRecNo, n);
      if (i == currentIndex) result = oldPos;
      continue;
    }
    std::int32_t at = oldPos;
    // An update that leaves this index's key alone keeps the entry where it is.
    if (KvtCompareKeys(index.Plan, collation_, oldImage, newImage) != 0) {
      const std::int32_t newPos = Search(index, newImage, n);
      // The search ran with the old entry still in the array, so the places just before and just
      // after it both mean that nothing moves.
      if (newPos != oldPos && newPos != oldPos + 1) {
        index.Records.erase(index.Records.begin() + oldPos);
        // Erasing shifts later entries down by one. Moving from 1 to a found place 4 in a, b, c,
        // d, e erases b and inserts it at 3, giving a, c, d, b, e. A move towards the front needs
        // no correction.
        at = newPos > oldPos ? newPos - 1 : newPos;
        index.Records.insert(index.Records.begin() + at, physRecNo);
      }
    }
    if (index.HeadsValid) {
      if (std::size_t(physRecNo) < index.Heads.size())
        index.Heads[std::size_t(physRecNo)] = Head(index, newImage);
      else
        DropHeads(index);
    }
    if (i == currentIndex) result = at;
  }
  return result;
}

// The last record takes over the number of the deleted one, so two entries change: the deleted
// record's goes, and the last record's gets the new number. Returns where the moved record stands
// in the current index, or the freed place when the last record itself was deleted.
std::int32_t TKvtIndexSet::RemoveFromIndexes(std::int32_t physRecNo, std::int32_t currentIndex) {
  const std::int32_t n = host_.SourceRecordCount();
  const std::int32_t last = n - 1;
  const bool all = MaintainAll(n);
  std::int32_t result = -1;
  for (std::int32_t i = 0; i < Count(); ++i) {
    if (!Follows(i, currentIndex, n, all)) continue;
    TKvtIndex& index = At(i);
    const std::int32_t at = physRecNo >= 0 && physRecNo < n ? FindRecordPosition(i, physRecNo, n) : -1;
    if (at < 0)
      throw Exception("TKorvelDataManager.kvDeleteRecord - invalid record Number, recPos = " +
                      std::to_string(physRecNo));
    std::int32_t lastAt = -1;
    if (physRecNo < last) {
      lastAt = FindRecordPosition(i, last, n);
      if (lastAt < 0)
        throw Exception("TKorvelDataManager.kvDeleteRecord - invalid record Number, last = " + std::to_string(last));
      // The entry keeps its place because the record's key is unchanged. Deleting record 1 from 3,
      // 1, 0, 2 gives 1, 1, 0, 2 for a moment and 1, 0, 2 after the erase. Both positions must be
      // known before this line, since the number now occurs twice.
      index.Records[std::size_t(lastAt)] = physRecNo;
    }
    index.Records.erase(index.Records.begin() + at);
    if (index.HeadsValid) {
      // The last record moves into the freed number, its head with it.
      if (index.Heads.size() != std::size_t(n)) {
        DropHeads(index);
      } else {
        if (physRecNo < last) index.Heads[std::size_t(physRecNo)] = index.Heads[std::size_t(last)];
        index.Heads.pop_back();
      }
    }
    // The erase moved entries behind the deleted one down, so a position beyond it is reduced by
    // one.
    if (i == currentIndex) result = lastAt < 0 ? at : lastAt > at ? lastAt - 1 : lastAt;
  }
  return result;
}

// Looks in the unique and primary indexes for another record with the image's key. An index over
// the record id alone resolves a clash on insert by changing the id in the image, which is why the
// image is writable; a clash in another index raises an error.
void TKvtIndexSet::CheckKeyViolations(std::uint8_t* image, bool inserting, std::string_view tableName,
                                      std::int32_t lastAutoIncValue) {
  const TKvtIndexLayout& layout = host_.IndexLayout();
  const std::int32_t n = host_.SourceRecordCount();
  for (std::int32_t i = 0; i < Count(); ++i) {
    TKvtIndex& index = At(i);
    if (!(index.Header.Options & (ixUnique | ixPrimary))) continue;
    BuildIndex(i, TKvtBuildCaller::Silent);
    // Another record with an equal key: the entries equal to the image lie around the place the
    // search finds.
    const bool idOnly = index.Plan.RecordIdOnly();
    auto duplicate = [&]() {
      // Read again on each call, because the loop for the record id changes it between calls.
      const std::int32_t id = platform::LoadI32(image + layout.RecordIdOffset());
      const std::int32_t at = Search(index, image, n);
      auto other = [&](std::int32_t p, bool& stop) {
        const std::uint8_t* rec = host_.RecordPointer(index.Records[std::size_t(p)]);
        if (KvtCompareKeys(index.Plan, collation_, image, rec) != 0) {
          stop = true;
          return false;
        }
        // On an update the search also meets the stored version of the same record, which has the
        // same id and is no violation.
        return idOnly || platform::LoadI32(rec + layout.RecordIdOffset()) != id;
      };
      bool stop = false;
      // Equal keys stand together in the array, so each direction ends at the first different key.
      // When at is n this loop does not run and the backward one starts at the last entry.
      for (std::int32_t p = at; p < n && !stop;)
        if (other(p++, stop)) return true;
      stop = false;
      for (std::int32_t p = at - 1; p >= 0 && !stop;)
        if (other(p--, stop)) return true;
      return false;
    };
    if (idOnly) {
      if (!inserting) continue;
      // New ids are tried from the last automatic value upwards: if id 3 is taken and the last
      // value is 7, then 8, 9 and so on until one is free. Counting unsigned keeps the step past
      // the largest signed value defined.
      std::uint32_t next = std::uint32_t(lastAutoIncValue);
      while (duplicate()) platform::StoreI32(image + layout.RecordIdOffset(), std::int32_t(++next));
      continue;
    }
    if (duplicate())
      throw EDatabaseError("TKorvelDataSet.InternalPost - key violation.\r\nTable name = \"" + std::string(tableName) +
                           "\".\r\nUnique index name = \"" + index.Header.Name + "\".");
  }
}

}  // namespace kvt
