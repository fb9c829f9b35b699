// Geometry of the free-space maps for a page size and extent size (integer arithmetic on
// the payload size P = PageSize - 32 and E = ExtentPageCount):
//   PFS map length      = (8P - 8P mod E) / 8 bytes per PFS page
//   extents per PFS page = 8 * PFS map length / E
//   GAM map length      = (8P - 8P mod extents per PFS page) / 8 bytes per GAM/SGAM page
//   extents per GAM page = 8 * GAM map length
#pragma once

#include <cstdint>
#include <string>

namespace ksfs {

struct TMapGeometry {
  std::int32_t payloadSize = 0;
  std::int32_t extentPageCount = 0;
  std::int32_t pfsMapLength = 0;
  std::int64_t extentsPerPFSPage = 0;
  std::int32_t gamMapLength = 0;
  std::int64_t extentsPerGAMPage = 0;

  static TMapGeometry For(std::int32_t pageSize, std::int32_t extentPageCount);

  // True when every map page covers whole extents and a GAM page covers a whole number of
  // PFS pages, so the placement of map pages and the map bits agree. Other geometries can be
  // opened as far as their counters allow but are never created.
  bool IsWhole() const;
  // Usable at all: every map page covers at least one extent.
  bool IsUsable() const { return pfsMapLength > 0 && extentsPerPFSPage > 0 && gamMapLength > 0; }
  std::int64_t PagesPerPFSPage() const { return extentsPerPFSPage * extentPageCount; }
  std::int64_t PagesPerGAMPage() const { return extentsPerGAMPage * extentPageCount; }
};

}  // namespace ksfs
