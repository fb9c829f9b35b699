// TFreeSpaceManager: which pages of the container are in use. Three bitmaps, held whole in
// memory while the container is open and stored in pages of their own kind:
//   PFS  one bit per page (relative to FirstExtentPage): 1 = free
//   GAM  one bit per extent: 1 = the extent is entirely free
//   SGAM one bit per extent: 1 = mixed (shared; may have pages any file can take)
// Bit k of a map is bit k mod 8 of byte k / 8. PFS page i is page 1 + i * (pages per PFS
// page); GAM page j is page 2 + j * (pages per GAM page) and its SGAM page the one after.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "container/IntegerArray.h"
#include "container/MapGeometry.h"
#include "container/PageRecord.h"

namespace ksfs {

class TPageFileManager;

class TFreeSpaceManager {
 public:
  // Computes the geometry, checks the header's map page counts against the extent count
  // and loads the maps. Raises the Create/Load messages.
  explicit TFreeSpaceManager(TPageFileManager& pages);
  // Writes map pages still kept back (see SaveChangedMaps).
  ~TFreeSpaceManager();
  TFreeSpaceManager(const TFreeSpaceManager&) = delete;
  TFreeSpaceManager& operator=(const TFreeSpaceManager&) = delete;

  // Appends count pages to result: first from the hint page's extent, then by ascending
  // extent, growing the page space by whole extents when needed. With uniform set only
  // entirely free extents are used. False when the page space cannot grow; the maps and the
  // header counters are then as they were before the call and no map page was written.
  bool GetPages(std::int32_t count, std::int32_t hintPage, bool uniform, TIntegerArray& result);
  // Returns pages to the free state and writes the changed map pages; a run of freed pages
  // at the end of the used space shortens the file (PageCount stays).
  void FreePages(std::span<const std::int32_t> pages);

  void LoadPFS();
  void LoadGAM();
  // dirty holds one flag per PFS (GAM) page; pages flagged 1 are written.
  void SavePFS(const TIntegerArray& dirty);
  void SaveGAM(const TIntegerArray& dirty);

  // true: every map page a call changes bits on is written, even when its bytes are the
  // ones it was last given (plain write-through; the file's bytes are the same either way).
  void SetRewriteUnchangedMaps(bool value) { rewriteUnchanged_ = value; }

  const TMapGeometry& Geometry() const { return geo_; }
  std::int32_t ExtentCount() const { return extentCount_; }
  std::int32_t FreeExtentCount() const { return freeExtents_; }
  std::int32_t MixedExtentCount() const { return mixedExtents_; }
  const TIntegerArray& PFSPages() const { return pfsPages_; }
  const TIntegerArray& GAMPages() const { return gamPages_; }

  // Map bits by absolute page number / extent index (false outside the maps).
  bool IsPageFree(std::int32_t page) const;
  bool IsExtentFree(std::int32_t extent) const;   // GAM bit
  bool IsExtentMixed(std::int32_t extent) const;  // SGAM bit

 private:
  struct Undo;
  void AllocateInExtent(std::int32_t extent, bool uniform, std::int32_t count,
                        TIntegerArray& result);
  std::int32_t AddExtents(std::int32_t n, bool uniform);
  bool SkippableBytes(std::int64_t at, std::size_t n, bool uniform) const;
  void ScanExtents(std::int32_t& x, bool uniform, std::int32_t count, TIntegerArray& result);
  bool GetPagesUnsafe(std::int32_t count, std::int32_t hintPage, bool uniform,
                      TIntegerArray& result);

  bool PFSBit(std::int64_t rel) const;
  void SetPFSBit(std::int64_t rel, bool value);
  bool GAMBit(std::int64_t x) const;
  void SetGAMBit(std::int64_t x, bool value);
  bool SGAMBit(std::int64_t x) const;
  void SetSGAMBit(std::int64_t x, bool value);
  void AdmitExtent(std::int32_t x);
  bool SetMapBit(std::vector<std::uint8_t>& map, std::int64_t k, bool value);
  // Records the old value of a map byte for the GetPages call in progress.
  void Journal(std::vector<std::uint8_t>& map, std::size_t index, std::uint8_t old);
  void MarkPFSDirty(std::int64_t rel);
  void MarkGAMDirty(std::int64_t x);
  std::int32_t HighestUsedPage() const;
  // Writes the map pages the call in progress changed (pfsDirty_, gamDirty_). Under the page
  // layer's write-back they are only marked, and written from the maps as they are when the
  // page layer flushes: the bytes the last of the writes would have given.
  void SaveChangedMaps();
  void SaveKeptMaps();
  bool Changed(const std::vector<std::vector<std::uint8_t>>& written, std::size_t index, const std::uint8_t* bytes,
               std::size_t n) const;
  // Writes one map page unless it holds the bytes it was last given; raises message on failure.
  void SaveMapPage(std::vector<std::vector<std::uint8_t>>& written, std::size_t index, std::int32_t pageNo,
                   std::uint8_t type, const std::uint8_t* bytes, std::int32_t length, const std::string& message);

  TPageFileManager& pages_;
  TMapGeometry geo_;
  std::int32_t first_ = 1;  // FirstExtentPage
  std::vector<std::uint8_t> pfs_, gam_, sgam_;
  TIntegerArray pfsPages_, gamPages_;
  TIntegerArray pfsDirty_, gamDirty_;
  std::int32_t extentCount_ = 0;
  std::int32_t freeExtents_ = 0;
  std::int32_t mixedExtents_ = 0;
  Undo* undo_ = nullptr;  // the journal of the GetPages call in progress, if any
  TPageBuffer mapPage_;   // scratch page for loading and saving map pages
  // The payload each map page last got from this object, per PFS page and per GAM/SGAM
  // page; empty when not known (never written here, or a write failed). A map page whose
  // bits equal what it was last given is not written again: its bytes on disk would not
  // change, and these writes dominate allocating many small files.
  std::vector<std::vector<std::uint8_t>> pfsWritten_, gamWritten_, sgamWritten_;
  bool rewriteUnchanged_ = false;
  std::vector<bool> keptPFS_, keptGAM_;  // map pages changed but not yet written
  bool anyKept_ = false;
  int hook_ = -1;
};

}  // namespace ksfs
