// Building (sorting) an index: the records' keys are taken once into a compact buffer and the
// record numbers are sorted over it by quicksort, reporting progress as the partitions finish.
#pragma once

#include <cstdint>
#include <span>

#include "tables/KvtIndexHost.h"
#include "tables/KvtIndexKey.h"

namespace kvt {

// Who asked for a build: one caller on demand (reports progress), or a rebuild of every index
// or the opening of the table (silent).
enum class TKvtBuildCaller { OnDemand, Silent };

// Sorts records (physical record numbers) by the keys at keys + recNo × keyPlan.KeySize(): a
// Hoare quicksort whose pivot is the middle entry of each range. Ranges are taken from an
// explicit stack in the order a recursion would visit them, so no input can exhaust the call
// stack. A comparison that is not consistent (a partition that would sort the whole range again)
// raises "TKorvelDataManager.BuildIndex - Sorting error". progress, when given, hears "start",
// the share of the table sorted after each partition (high ÷ recordCount), and "finish".
void KvtSortIndex(std::span<std::int32_t> records, const std::uint8_t* keys, const TKvtKeyPlan& keyPlan,
                  const TKvtCollation& collation, std::int32_t recordCount, TKvtIndexProgress* progress);

}  // namespace kvt
