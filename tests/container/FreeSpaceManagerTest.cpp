// Free-space maps: the first growths of both page-size classes, uniform and mixed extents,
// freeing and shortening, map pages beyond the first, failed growth, damaged maps, and a
// randomized run checked against a simple model and against the maps reloaded from disk.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "container/FreeSpaceManager.h"
#include "container/PageFileManager.h"
#include "container/crypto/Checksums.h"
#include "container/parts/PartHeader.h"
#include "platform/Bytes.h"
#include "tests/container/TestSupport.h"

namespace ksfs {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;
using Pages = std::vector<std::int32_t>;

// Drives the free-space manager over in-memory and on-disk containers and checks which page
// numbers it hands out. A page file manager is built first and the free-space manager on top of
// it; requests then go through Get, or straight to GetPages where a refusal is expected. Page 0
// belongs to no extent, so with N pages per extent, extent x holds pages 1 + x*N to (x + 1)*N. The
// maps live in pages of the same container, so a second manager built on the same page file
// reloads them, and comparing two Snapshots shows whether memory and stored maps agree.
constexpr std::int64_t kHeaderAt = kPartHeaderSize;

// Turns a throw into a string, so one EXPECT_EQ checks both that the call failed and its exact
// text. Types other than Exception pass through to the test framework.
std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no exception)";
}

// With a disk the container runs on a capped one and growth can fail; without it an empty factory
// is passed. Declare the free-space manager after the returned pointer, so that it is destroyed
// first.
std::unique_ptr<TPageFileManager> InMemory(std::int32_t pageSize, std::int32_t extent,
                                           std::shared_ptr<test::Disk> disk = nullptr) {
  return std::make_unique<TPageFileManager>("mem", kOpenCreate, "", 1LL << 40, true, pageSize, extent,
                                            disk ? test::CappedFactory(disk) : TKSFSPartFactory{});
}

// For requests that must succeed. A refusal is recorded as a failure, but the test carries on with
// whatever the array holds, because a function returning a value cannot use ASSERT_TRUE.
Pages Get(TFreeSpaceManager& f, std::int32_t count, std::int32_t hint, bool uniform) {
  TIntegerArray r;
  EXPECT_TRUE(f.GetPages(count, hint, uniform, r));
  return Pages(r.Items().begin(), r.Items().end());
}

// Both ends are included: Range(17, 24) is the eight pages of extent 2. It is empty when from is
// greater than to.
Pages Range(std::int32_t from, std::int32_t to) {
  Pages p;
  for (std::int32_t i = from; i <= to; ++i) p.push_back(i);
  return p;
}

// Everything the maps say, for comparing two states.
struct Snapshot {
  // The pages vector starts at page 1, so pages[i] describes page i + 1, while free and mixed are
  // indexed by extent number directly.
  std::vector<bool> pages, free, mixed;
  std::int32_t extents, freeCount, mixedCount, pfsPages, gamPages, pageCount;
  // The defaulted comparison covers each field, so a new field takes part by itself, but Take has
  // to fill it.
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const TFreeSpaceManager& f, const TPageFileManager& m) {
  // The values follow the declaration order of the fields. The counts are all the same type, so
  // swapping two of them would still compile.
  Snapshot s{{}, {}, {}, f.ExtentCount(), f.FreeExtentCount(), f.MixedExtentCount(), m.PFSPageCount(),
             m.GAMPageCount(), m.PageCount()};
  for (std::int32_t p = 1; p < m.PageCount(); ++p) s.pages.push_back(f.IsPageFree(p));
  for (std::int32_t x = 0; x < f.ExtentCount(); ++x) {
    s.free.push_back(f.IsExtentFree(x));
    s.mixed.push_back(f.IsExtentMixed(x));
  }
  return s;
}

// The counts must always agree with the bits.
void ExpectCountsFollowBits(const TFreeSpaceManager& f) {
  std::int32_t free = 0, mixed = 0;
  for (std::int32_t x = 0; x < f.ExtentCount(); ++x) {
    // The manager's counts are checked against a fresh recount, which shows an extent counted
    // twice or a bit changed without its count.
    free += f.IsExtentFree(x);
    mixed += f.IsExtentMixed(x);
  }
  EXPECT_EQ(f.FreeExtentCount(), free);
  EXPECT_EQ(f.MixedExtentCount(), mixed);
}

TEST(FreeSpace, FirstGrowthOfANormalContainer) {
  TempDir dir;
  {
    // The inner block ends the first pair of managers before the container is opened again, so the
    // second half reads what reached the disk.
    TPageFileManager m(dir / "c", kOpenCreate, "", 1 << 30, false, 4096, 8);
    TFreeSpaceManager f(m);
    EXPECT_EQ(f.Geometry().pfsMapLength, 4064);
    // One bit per page: 4064 map bytes * 8 = 32512 pages.
    EXPECT_EQ(f.Geometry().PagesPerPFSPage(), 32512);
    EXPECT_EQ(f.Geometry().extentsPerGAMPage, 32512);
    // Pages 1, 2 and 3 of the first extent become map pages, so the first page left for a caller
    // is 4.
    EXPECT_EQ(Get(f, 1, 1, false), Pages{4});
    EXPECT_EQ(f.PFSPages().Items()[0], 1);
    EXPECT_EQ(f.GAMPages().Items()[0], 2);
    EXPECT_EQ(m.PageCount(), 9);
    EXPECT_TRUE(f.IsExtentMixed(0));
    EXPECT_FALSE(f.IsExtentFree(0));
    for (std::int32_t p = 1; p <= 8; ++p) EXPECT_EQ(f.IsPageFree(p), p > 4) << p;
    // Pages 5 to 8 use up extent 0, so the fifth page has to come from a second extent, whose
    // first page is 9.
    EXPECT_EQ(Get(f, 5, 5, false), (Pages{5, 6, 7, 8, 9}));
    EXPECT_FALSE(f.IsExtentMixed(0));  // its last page is taken: full
    EXPECT_EQ(f.ExtentCount(), 2);
    ExpectCountsFollowBits(f);
  }
  TPageFileManager m(dir / "c", kOpenReadWrite, "", -1, false, 4096, 8);
  EXPECT_EQ(m.PFSPageCount(), 1);
  EXPECT_EQ(m.GAMPageCount(), 1);
  TFreeSpaceManager f(m);
  EXPECT_EQ(f.ExtentCount(), 2);
  for (std::int32_t p = 1; p < 17; ++p) EXPECT_EQ(f.IsPageFree(p), p >= 10) << p;
  ExpectCountsFollowBits(f);
}

TEST(FreeSpace, UniformRequestsTakeWholeExtents) {
  auto m = InMemory(4096, 8);
  TFreeSpaceManager f(*m);
  // Extent 0 already holds the map pages and cannot be given out whole, so the request adds extent
  // 1, which starts at 1 + 8 = 9.
  EXPECT_EQ(Get(f, 1, 1, true), Pages{9});
  EXPECT_EQ(f.ExtentCount(), 2);
  EXPECT_EQ(m->PageCount(), 17);
  EXPECT_TRUE(f.IsExtentMixed(0));
  EXPECT_FALSE(f.IsExtentFree(1));
  EXPECT_FALSE(f.IsExtentMixed(1));  // uniform: reserved for one file
  // A shared request finds the mixed extent; a uniform one passes it by.
  EXPECT_EQ(Get(f, 1, 1, false), Pages{4});
  // Extent 1 still has seven unused pages, but it is neither free nor mixed, so the eight pages
  // come from a new extent, 2.
  EXPECT_EQ(Get(f, 8, 100, true), Range(17, 24));
  ExpectCountsFollowBits(f);
}

TEST(FreeSpace, FirstGrowthOfACompactContainer) {
  // With two pages per extent the three map pages do not fit in one: extent 0 is pages 1 and 2,
  // extent 1 is pages 3 and 4.
  auto m = InMemory(544, 2);
  TFreeSpaceManager f(*m);
  EXPECT_EQ(f.Geometry().PagesPerPFSPage(), 4096);
  EXPECT_EQ(f.Geometry().extentsPerGAMPage, 4096);
  EXPECT_EQ(Get(f, 1, 1, false), Pages{4});
  EXPECT_EQ(f.ExtentCount(), 2);
  EXPECT_FALSE(f.IsExtentFree(0));
  EXPECT_FALSE(f.IsExtentMixed(0));  // pages 1 and 2: full
  EXPECT_FALSE(f.IsExtentMixed(1));  // page 3 and the page just taken: full

  auto u = InMemory(544, 2);
  TFreeSpaceManager g(*u);
  EXPECT_EQ(Get(g, 1, 1, true), Pages{5});
  EXPECT_TRUE(g.IsExtentMixed(1));  // page 4 still free for any file
  EXPECT_TRUE(g.IsPageFree(4));
  ExpectCountsFollowBits(g);
}

TEST(FreeSpace, FreedExtentsAndPages) {
  auto m = InMemory(4096, 8);
  TFreeSpaceManager f(*m);
  ASSERT_EQ(Get(f, 8, 1, true), Range(9, 16));
  ASSERT_EQ(Get(f, 8, 17, true), Range(17, 24));
  ASSERT_EQ(Get(f, 3, 4, false), (Pages{4, 5, 6}));

  f.FreePages(Range(9, 16));
  EXPECT_TRUE(f.IsExtentFree(1));
  EXPECT_FALSE(f.IsExtentMixed(1));
  // Freeing the same extent again sets bits that are set already: counted once.
  const std::int32_t freeExtents = f.FreeExtentCount();
  f.FreePages(Range(9, 16));
  EXPECT_EQ(f.FreeExtentCount(), freeExtents);
  f.FreePages(Pages{18, 19});
  EXPECT_FALSE(f.IsExtentFree(2));
  EXPECT_FALSE(f.IsExtentMixed(2));  // partly freed: reachable only through the hint
  EXPECT_EQ(Get(f, 2, 8, false), (Pages{7, 8}));
  // Page 20 lies in extent 2, since (20 - 1) / 8 = 2. The whole extent is searched, so pages 18
  // and 19 are found although they lie before the hint.
  EXPECT_EQ(Get(f, 2, 20, false), (Pages{18, 19}));
  // Map pages are never given back.
  f.FreePages(Pages{1, 2, 3});
  for (std::int32_t p : {1, 2, 3}) EXPECT_FALSE(f.IsPageFree(p));
  ExpectCountsFollowBits(f);
}

TEST(FreeSpace, FreeingTheHighestPagesShortensTheFile) {
  auto m = InMemory(4096, 8);
  TFreeSpaceManager f(*m);
  ASSERT_EQ(Get(f, 16, 9, true), Range(9, 24));
  // Page 0 and pages 1 to 24 make 25 pages.
  ASSERT_EQ(m->HugeFile().GetSize(), 25 * 4096);
  f.FreePages(Pages{12});
  EXPECT_EQ(m->HugeFile().GetSize(), 25 * 4096);  // a hole: nothing to cut
  // Pages 17 to 24 are the end of the file, so it is cut back to page 16, which leaves 17 pages.
  f.FreePages(Range(17, 24));
  EXPECT_EQ(m->HugeFile().GetSize(), 17 * 4096);
  EXPECT_EQ(m->PageCount(), 25);  // the page space keeps its count
  // Taking a page behind the cut end again and writing it makes the file long enough.
  EXPECT_EQ(Get(f, 1, 20, false), Pages{17});
  TPageBuffer buf(m->PayloadSize());
  buf.Record().PageType = ptData;
  ASSERT_TRUE(m->WritePage(17, buf.Record()));
  EXPECT_EQ(m->HugeFile().GetSize(), 18 * 4096);
  TFreeSpaceManager reloaded(*m);
  EXPECT_EQ(Take(reloaded, *m), Take(f, *m));
}

TEST(FreeSpace, AHintBeyondTheLastExtentIsIgnored) {
  // Two identical containers get the same requests, so the result for a bad hint can be compared
  // with the result for hint 1.
  auto a = InMemory(4096, 8), b = InMemory(4096, 8);
  TFreeSpaceManager fa(*a), fb(*b);
  Get(fa, 3, 1, false);
  Get(fb, 3, 1, false);
  EXPECT_EQ(Get(fa, 4, 1000000, false), Get(fb, 4, 1, false));
  EXPECT_EQ(Get(fa, 2, -5, true), Get(fb, 2, 1, true));
}

TEST(FreeSpace, LaterMapPagesSitAtTheStartOfTheirExtents) {
  auto m = InMemory(544, 2);
  TFreeSpaceManager f(*m);
  // The 9000 pages and 7 map pages need 9007 in all. A PFS page covers 4096 pages, so three are
  // needed; a GAM page covers 4096 extents of two pages, 8192 pages, so two are needed.
  const Pages got = Get(f, 9000, 1, false);
  ASSERT_EQ(got.size(), 9000u);
  EXPECT_EQ(Pages(f.PFSPages().Items().begin(), f.PFSPages().Items().end()), (Pages{1, 4097, 8193}));
  EXPECT_EQ(Pages(f.GAMPages().Items().begin(), f.GAMPages().Items().end()), (Pages{2, 8194}));
  const std::set<std::int32_t> unique(got.begin(), got.end());
  EXPECT_EQ(unique.size(), got.size());
  // Pages 3 and 8195 are the SGAM pages, each directly behind its GAM page.
  for (std::int32_t map : {1, 2, 3, 4097, 8193, 8194, 8195}) {
    EXPECT_EQ(unique.count(map), 0u) << map;
    EXPECT_FALSE(f.IsPageFree(map)) << map;
  }
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  EXPECT_LT(got.back(), m->PageCount());
  TFreeSpaceManager reloaded(*m);
  EXPECT_EQ(Take(reloaded, *m), Take(f, *m));
  ExpectCountsFollowBits(f);
}

TEST(FreeSpace, FailedGrowthLeavesMapsAndCountersAsTheyWere) {
  // Room for about 3000 compact pages: asking for more fails at AddPages after AddExtents
  // has added map pages and extents in memory.
  auto disk = std::make_shared<test::Disk>(280 + 3000 * 544);
  auto m = InMemory(544, 2, disk);
  TFreeSpaceManager f(*m);
  const Snapshot empty = Take(f, *m);
  TIntegerArray r;
  EXPECT_FALSE(f.GetPages(5000, 1, false, r));
  EXPECT_EQ(r.ItemCount(), 0);
  EXPECT_EQ(Take(f, *m), empty);

  ASSERT_EQ(Get(f, 100, 1, false).size(), 100u);
  f.FreePages(Range(50, 60));
  const Snapshot before = Take(f, *m);
  EXPECT_FALSE(f.GetPages(4000, 1, true, r));
  EXPECT_EQ(Take(f, *m), before);
  // Nothing of the failed call reached the map pages either.
  TFreeSpaceManager reloaded(*m);
  EXPECT_EQ(Take(reloaded, *m), before);
  // And the manager carries on.
  EXPECT_EQ(Get(f, 11, 50, false), Range(50, 60));
  ExpectCountsFollowBits(f);
}

TEST(FreeSpace, RandomRunMatchesAModelAndTheReloadedMaps) {
  for (const auto& [pageSize, extent] : {std::pair{544, 2}, std::pair{4096, 8}, std::pair{1056, 1}}) {
    auto m = InMemory(pageSize, extent);
    TFreeSpaceManager f(*m);
    // The seed depends only on the geometry, so a failing run can be repeated.
    std::mt19937 rng(static_cast<unsigned>(pageSize + extent));
    std::set<std::int32_t> owned;
    std::int32_t last = 1;
    for (int op = 0; op < 600; ++op) {
      // About two operations in three take pages; the rest free some. With nothing owned it has to
      // be a request.
      if (rng() % 3 != 0 || owned.empty()) {
        const auto count = static_cast<std::int32_t>(1 + rng() % 24);
        // Half the hints continue after the last page received; the others are random and may be 0
        // or lie up to nine past the last valid page plus one.
        const std::int32_t hint = rng() % 2 ? last + 1 : static_cast<std::int32_t>(rng() % (m->PageCount() + 10));
        const Pages got = Get(f, count, hint, rng() % 2);
        ASSERT_EQ(static_cast<std::int32_t>(got.size()), count);
        for (std::int32_t p : got) {
          ASSERT_TRUE(owned.insert(p).second) << "page handed out twice: " << p;
          ASSERT_GT(p, 0);
          ASSERT_LT(p, m->PageCount());
          ASSERT_FALSE(f.IsPageFree(p));
        }
        last = got.back();
      } else {
        Pages drop;
        for (std::int32_t p : owned)
          if (rng() % 3 == 0) drop.push_back(p);
        f.FreePages(drop);
        for (std::int32_t p : drop) {
          owned.erase(p);
          ASSERT_TRUE(f.IsPageFree(p));
        }
      }
      ExpectCountsFollowBits(f);
    }
    // Every page is owned, a map page, or free.
    std::set<std::int32_t> maps;
    for (std::int32_t p : f.PFSPages().Items()) maps.insert(p);
    // The page behind a GAM page is its SGAM page and is just as unavailable.
    for (std::int32_t p : f.GAMPages().Items()) maps.insert({p, p + 1});
    for (std::int32_t p = 1; p < m->PageCount(); ++p)
      EXPECT_EQ(f.IsPageFree(p), !owned.count(p) && !maps.count(p)) << p;
    TFreeSpaceManager reloaded(*m);
    EXPECT_EQ(Take(reloaded, *m), Take(f, *m)) << pageSize;
  }
}

TEST(FreeSpace, ContainersOfUnevenGeometryOpenButNeverGrow) {
  // 544-byte pages with 3 pages per extent: the map pages would not cover whole extents.
  // Such a container is never made here, but one found on disk opens as far as its counters
  // allow, and a request that would need growth fails instead of misplacing map pages.
  TempDir dir;
  { TPageFileManager m(dir / "c", kOpenCreate, "", 1 << 30, false, 544, 2); }
  auto bytes = ReadAll(dir / "c");
  platform::StoreI32(bytes.data() + kHeaderAt + 20, 3);
  // The checksum at offset 8 covers the 244 bytes from offset 12. It has to be renewed after the
  // edit, or the header would no longer match it.
  platform::StoreU32(bytes.data() + kHeaderAt + 8, XorChecksum32(std::span(bytes.data() + kHeaderAt + 12, 244)));
  WriteAll(dir / "c", bytes);
  TPageFileManager m(dir / "c", kOpenReadWrite, "", -1, false, 4096, 8);
  TFreeSpaceManager f(m);
  EXPECT_FALSE(f.Geometry().IsWhole());
  // The 4096 and 8 passed on opening give way to the stored geometry. 511 * 8 = 4088 pages is not
  // a multiple of 3, so a map page would end inside an extent.
  EXPECT_EQ(f.Geometry().pfsMapLength, 511);
  const auto before = Take(f, m);
  TIntegerArray r;
  EXPECT_FALSE(f.GetPages(1000, 1, false, r));
  EXPECT_EQ(Take(f, m), before);
  EXPECT_EQ(ReadAll(dir / "c"), bytes);
}

// A disk container with one growth done, for damage tests.
std::vector<std::uint8_t> MakeContainer(const TempDir& dir) {
  {
    // Both managers must be gone before the file is read back, hence the inner block.
    TPageFileManager m(dir / "c", kOpenCreate, "", 1 << 30, false, 4096, 8);
    TFreeSpaceManager f(m);
    Get(f, 1, 1, false);
  }
  return ReadAll(dir / "c");
}

TEST(FreeSpace, DamagedMapsAndCountsAreReported) {
  TempDir dir;
  const auto good = MakeContainer(dir);
  // Changes one header field and renews the checksum, so that the damage gets past the page file
  // manager and is reported by the free-space manager.
  auto setHeader = [](std::vector<std::uint8_t>& f, std::size_t at, std::int32_t v) {
    platform::StoreI32(f.data() + kHeaderAt + at, v);
    platform::StoreU32(f.data() + kHeaderAt + 8, XorChecksum32(std::span(f.data() + kHeaderAt + 12, 244)));
  };
  // Flips one bit inside a page and leaves its checksum alone, so that loading the page fails.
  auto flip = [](std::vector<std::uint8_t>& f, std::int32_t page) { f[static_cast<std::size_t>(kHeaderAt + page * 4096 + 40)] ^= 1; };
  // In the first case 1 + 8 * 32513 pages make 32513 extents, one more than the 32512 bits of a
  // map page. In the last, the second PFS page would be 1 + 32512 = 32513, far behind the end of
  // the file.
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::string message;
  } cases[] = {
      {"page count beyond the PFS pages", [&](std::vector<std::uint8_t>& f) { setHeader(f, 48, 1 + 8 * 32513); },
       "TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!"},
      {"no GAM page", [&](std::vector<std::uint8_t>& f) { setHeader(f, 28, 0); },
       "TFreeSpaceManager.Create - GAMPageCount * FPageSize < FExtentCount!"},
      {"negative PFS count", [&](std::vector<std::uint8_t>& f) { setHeader(f, 32, -3); },
       "TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!"},
      {"PFS page", [&](std::vector<std::uint8_t>& f) { flip(f, 1); }, "TFreeSpaceManager.LoadPFS - can not load page, pageNo = 1"},
      {"GAM page", [&](std::vector<std::uint8_t>& f) { flip(f, 2); }, "TFreeSpaceManager.LoadGAM - can not load page, pageNo = 2"},
      {"SGAM page", [&](std::vector<std::uint8_t>& f) { flip(f, 3); }, "TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = 3"},
      {"PFS count past the file", [&](std::vector<std::uint8_t>& f) { setHeader(f, 32, 1000000); },
       "TFreeSpaceManager.LoadPFS - can not load page, pageNo = 32513"},
  };
  for (const auto& c : cases) {
    // Each case damages a fresh copy, so faults do not add up.
    auto f = good;
    c.damage(f);
    WriteAll(dir / "c", f);
    TPageFileManager m(dir / "c", kOpenReadWrite, "", -1, false, 4096, 8);
    EXPECT_EQ(Message([&] { TFreeSpaceManager fsm(m); }), c.message) << c.what;
  }
  WriteAll(dir / "c", good);
  TPageFileManager m(dir / "c", kOpenReadWrite, "", -1, false, 4096, 8);
  TFreeSpaceManager fsm(m);
  TIntegerArray two;
  // The container has one PFS page and one GAM page, so a list of two fits neither map.
  two.SetCount(2);
  EXPECT_EQ(Message([&] { fsm.SavePFS(two); }), "TFreeSpaceManager.SavePFS - pages.ItemCount <> PFSPageMap.ItemCount!");
  EXPECT_EQ(Message([&] { fsm.SaveGAM(two); }), "TFreeSpaceManager.SaveGAM - pages.ItemCount <> GAMPageMap.ItemCount!");
}

}  // namespace
}  // namespace ksfs
