#include "tables/KvtBuildIndex.h"

#include <cmath>
#include <utility>
#include <vector>

#include "platform/Exception.h"

namespace kvt {

void KvtSortIndex(std::span<std::int32_t> records, const std::uint8_t* keys, const TKvtKeyPlan& keyPlan,
                  const TKvtCollation& collation, std::int32_t recordCount, TKvtIndexProgress* progress) {
  const std::size_t keySize = keyPlan.KeySize();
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
      while (i <= hi && KvtCompareKeys(keyPlan, collation, key(records[std::size_t(i)]), pivot) < 0) ++i;
      while (j >= lo && KvtCompareKeys(keyPlan, collation, key(records[std::size_t(j)]), pivot) > 0) --j;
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

}  // namespace kvt
