#include "tables/KvtBuildIndex.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Exception.h"

namespace kvt {

namespace {

template <typename Compare>
void SortBy(std::span<std::int32_t> records, const std::uint8_t* keys, std::size_t keySize, Compare compare,
            std::int32_t recordCount, TKvtIndexProgress* progress) {
  auto key = [&](std::int32_t rec) { return keys + std::size_t(rec) * keySize; };
  if (progress) progress->BuildIndexesProgress(0, true, false);
  long lastPercent = 0;

  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  if (records.size() > 1) ranges.emplace_back(0, std::int64_t(records.size()) - 1);
  while (!ranges.empty()) {
    const auto [lo, hi] = ranges.back();
    ranges.pop_back();
    std::int64_t i = lo, j = hi;
    const std::uint8_t* pivot = key(records[std::size_t((lo + hi) / 2)]);
    do {
      while (i <= hi && compare(key(records[std::size_t(i)]), pivot) < 0) ++i;
      while (j >= lo && compare(key(records[std::size_t(j)]), pivot) > 0) --j;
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

}  // namespace

void KvtSortIndex(std::span<std::int32_t> records, const std::uint8_t* keys, const TKvtKeyPlan& keyPlan,
                  const TKvtCollation& collation, std::int32_t recordCount, TKvtIndexProgress* progress) {
  const std::size_t keySize = keyPlan.KeySize();
  const auto& segments = keyPlan.Segments();
  // The usual one-segment keys compare inline, exactly as KvtCompareKeys compares them.
  if (segments.size() == 1 && segments[0].RecordId) {
    const std::int32_t at = segments[0].Offset;
    const auto compare = [at](const std::uint8_t* a, const std::uint8_t* b) {
      const std::uint32_t x = platform::LoadU32(a + at), y = platform::LoadU32(b + at);
      return x < y ? -1 : y < x ? 1 : 0;
    };
    SortBy(records, keys, keySize, compare, recordCount, progress);
    return;
  }
  if (segments.size() == 1 && segments[0].Ranked) {
    const TKvtKeySegment s = segments[0];
    const auto compare = [s](const std::uint8_t* a, const std::uint8_t* b) {
      const bool na = a[s.NullByte] & s.NullMask, nb = b[s.NullByte] & s.NullMask;
      const int r = na || nb ? (na && nb ? 0 : na ? -1 : 1) : std::memcmp(a + s.Offset, b + s.Offset, std::size_t(s.Size));
      return s.Descending ? -r : r;
    };
    SortBy(records, keys, keySize, compare, recordCount, progress);
    return;
  }
  const auto compare = [&](const std::uint8_t* a, const std::uint8_t* b) {
    return KvtCompareKeys(keyPlan, collation, a, b);
  };
  SortBy(records, keys, keySize, compare, recordCount, progress);
}

}  // namespace kvt
