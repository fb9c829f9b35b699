#include "tables/KvtBuildIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Exception.h"

namespace kvt {

namespace {

// compare(a, b) takes two record numbers.
template <typename Compare>
void SortBy(std::span<std::int32_t> records, Compare compare, std::int32_t recordCount, TKvtIndexProgress* progress) {
  if (progress) progress->BuildIndexesProgress(0, true, false);
  long lastPercent = 0;

  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  if (records.size() > 1) ranges.emplace_back(0, std::int64_t(records.size()) - 1);
  while (!ranges.empty()) {
    const auto [lo, hi] = ranges.back();
    ranges.pop_back();
    std::int64_t i = lo, j = hi;
    const std::int32_t pivot = records[std::size_t((lo + hi) / 2)];
    do {
      while (i <= hi && compare(records[std::size_t(i)], pivot) < 0) ++i;
      while (j >= lo && compare(records[std::size_t(j)], pivot) > 0) --j;
      if (i <= j) {
        std::swap(records[std::size_t(i)], records[std::size_t(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (j >= hi || i <= lo) throw Exception("TKorvelDataManager.BuildIndex - Sorting error");
    // The left range is sorted before the right one, as a recursion would.
    if (i < hi) ranges.emplace_back(i, hi);
    if (lo < j) ranges.emplace_back(lo, j);
    if (progress && recordCount > 0) {
      const double percent = double(hi) / recordCount * 100;
      if (std::lround(percent) != lastPercent) {
        lastPercent = std::lround(percent);
        progress->BuildIndexesProgress(percent, false, false);
      }
    }
  }
  if (progress) progress->BuildIndexesProgress(100, false, true);
}

// Big-endian: the first bytes weigh most, as in memcmp.
std::uint64_t Prefix(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int k = 0; k < 8; ++k) v = (v << 8) | p[k];
  return v;
}

}  // namespace

void KvtSortIndex(std::span<std::int32_t> records, const std::uint8_t* keys, const TKvtKeyPlan& keyPlan,
                  const TKvtCollation& collation, std::int32_t recordCount, TKvtIndexProgress* progress) {
  const std::size_t keySize = keyPlan.KeySize();
  auto key = [keys, keySize](std::int32_t rec) { return keys + std::size_t(rec) * keySize; };
  const auto& segments = keyPlan.Segments();
  // The usual one-segment keys compare inline, exactly as KvtCompareKeys compares them.
  if (segments.size() == 1 && segments[0].RecordId) {
    const std::int32_t at = segments[0].Offset;
    const auto compare = [&](std::int32_t a, std::int32_t b) {
      const std::uint32_t x = platform::LoadU32(key(a) + at), y = platform::LoadU32(key(b) + at);
      return x < y ? -1 : y < x ? 1 : 0;
    };
    SortBy(records, compare, recordCount, progress);
    return;
  }
  if (segments.size() == 1 && segments[0].Ranked && segments[0].Size >= 8) {
    // Ranked text: the first eight bytes of every key, kept apart in a small array, settle
    // most comparisons without reaching into the large key buffer; equal ones fall back to
    // the whole key. Null keys carry their flag beside.
    const TKvtKeySegment s = segments[0];
    const std::size_t n = records.empty() ? 0 : std::size_t(*std::max_element(records.begin(), records.end())) + 1;
    struct Head {
      std::uint64_t prefix;
      bool null;
    };
    std::vector<Head> heads(n);
    for (std::int32_t rec : records) {
      const std::uint8_t* k = key(rec);
      heads[std::size_t(rec)] = {Prefix(k + s.Offset), (k[s.NullByte] & s.NullMask) != 0};
    }
    const auto compare = [&](std::int32_t a, std::int32_t b) {
      const Head& ha = heads[std::size_t(a)];
      const Head& hb = heads[std::size_t(b)];
      int r;
      if (ha.null || hb.null)
        r = ha.null && hb.null ? 0 : ha.null ? -1 : 1;
      else if (ha.prefix != hb.prefix)
        r = ha.prefix < hb.prefix ? -1 : 1;
      else
        r = std::memcmp(key(a) + s.Offset, key(b) + s.Offset, std::size_t(s.Size));
      return s.Descending ? -r : r;
    };
    SortBy(records, compare, recordCount, progress);
    return;
  }
  const auto compare = [&](std::int32_t a, std::int32_t b) { return KvtCompareKeys(keyPlan, collation, key(a), key(b)); };
  SortBy(records, compare, recordCount, progress);
}

}  // namespace kvt
