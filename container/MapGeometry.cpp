/*
 * Works out how many extents one map page can describe and whether those counts divide evenly. A
 * size that gives no usable map leaves the remaining counts at zero, which the checks read as
 * unusable.
 */
#include "container/MapGeometry.h"

#include "container/PageLayout.h"

namespace ksfs {

TMapGeometry TMapGeometry::For(std::int32_t pageSize, std::int32_t extentPageCount) {
  TMapGeometry g;
  g.payloadSize = pageSize - kPageHeaderSize;
  g.extentPageCount = extentPageCount;
  if (g.payloadSize <= 0 || extentPageCount <= 0) return g;
  const std::int64_t bits = 8 * static_cast<std::int64_t>(g.payloadSize);
  g.pfsMapLength = static_cast<std::int32_t>((bits - bits % extentPageCount) / 8);
  g.extentsPerPFSPage = 8 * static_cast<std::int64_t>(g.pfsMapLength) / extentPageCount;
  if (g.extentsPerPFSPage <= 0) return g;
  g.gamMapLength = static_cast<std::int32_t>((bits - bits % g.extentsPerPFSPage) / 8);
  g.extentsPerGAMPage = 8 * static_cast<std::int64_t>(g.gamMapLength);
  return g;
}

bool TMapGeometry::IsWhole() const {
  if (!IsUsable()) return false;
  const std::int64_t pfsBits = 8 * static_cast<std::int64_t>(pfsMapLength);
  // With 4096-byte pages and 3 pages per extent the PFS map has 4063 bytes, or 32504 bits; 2 bits
  // are left over, so it is not whole.
  return pfsBits % extentPageCount == 0 && extentsPerGAMPage % extentsPerPFSPage == 0;
}

}  // namespace ksfs
