// Map pages whose bytes did not change are not written again. The container file must hold
// exactly the bytes that writing every touched map page through gives, after every call,
// including calls that fail and are taken back.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "container/FreeSpaceManager.h"
#include "container/PageFileManager.h"
#include "tests/container/TestSupport.h"

namespace ksfs {
namespace {

struct Twin {
  Twin(const std::string& path, std::int32_t pageSize, std::int32_t extent, std::int64_t limit, bool writeThrough)
      : disk(std::make_shared<test::Disk>(limit)),
        pages(path, kOpenCreate, "", 1LL << 40, true, pageSize, extent, test::CappedFactory(disk)),
        maps(pages) {
    maps.SetRewriteUnchangedMaps(writeThrough);
  }
  std::shared_ptr<test::Disk> disk;
  TPageFileManager pages;
  TFreeSpaceManager maps;

  // The whole part as it stands.
  const std::vector<std::uint8_t>& Bytes() {
    TKSFSAbstractFile& part = pages.HugeFile().Part(0);
    bytes.resize(static_cast<std::size_t>(part.GetSize()));
    part.Seek(TSeekOrigin::soBeginning, 0);
    part.ReadBuffer(bytes.data(), std::int64_t(bytes.size()));
    return bytes;
  }
  std::vector<std::uint8_t> bytes;
};

TEST(MapWrites, SkippingUnchangedMapPagesGivesTheWriteThroughBytes) {
  // Small pages, so the run covers whole map pages and reaches the second PFS page.
  for (const auto& [pageSize, extent] : {std::pair{544, 2}, std::pair{544, 1}}) {
    // Room for 4400 pages (a PFS page covers 4096), so large requests fail and are taken back.
    const std::int64_t limit = 280 + std::int64_t(pageSize) * 4400;
    Twin fast("fast.edb", pageSize, extent, limit, false);
    Twin slow("slow.edb", pageSize, extent, limit, true);
    std::mt19937 rng(static_cast<unsigned>(pageSize * 7 + extent));
    std::set<std::int32_t> owned;
    std::int32_t last = 1, failures = 0;
    for (int op = 0; op < 250; ++op) {
      if (rng() % 3 != 0 || owned.empty()) {
        const auto count = static_cast<std::int32_t>(rng() % 10 == 0 ? 1000 + rng() % 4000 : 1 + rng() % 60);
        const std::int32_t hint = rng() % 2 ? last + 1 : static_cast<std::int32_t>(rng() % (slow.pages.PageCount() + 5));
        const bool uniform = rng() % 4 == 0;
        TIntegerArray a, b;
        const bool okFast = fast.maps.GetPages(count, hint, uniform, a);
        const bool okSlow = slow.maps.GetPages(count, hint, uniform, b);
        ASSERT_EQ(okFast, okSlow);
        ASSERT_EQ(std::vector<std::int32_t>(a.Items().begin(), a.Items().end()),
                  std::vector<std::int32_t>(b.Items().begin(), b.Items().end()));
        if (!okFast) ++failures;
        for (std::int32_t p : a.Items()) owned.insert(p);
        if (okFast && !a.Empty()) last = a.Last();
      } else {
        // One page alone changes a single map byte; half of them changes many.
        std::vector<std::int32_t> drop;
        const bool one = rng() % 2 == 0;
        for (std::int32_t p : owned)
          if (one ? rng() % owned.size() == 0 : rng() % 2 == 0) drop.push_back(p);
        fast.maps.FreePages(drop);
        slow.maps.FreePages(drop);
        for (std::int32_t p : drop) owned.erase(p);
      }
      fast.pages.Flush();
      slow.pages.Flush();
      const auto& bytes = fast.Bytes();
      ASSERT_GT(std::int64_t(bytes.size()), 280 + std::int64_t(pageSize));
      ASSERT_TRUE(bytes == slow.Bytes()) << "page size " << pageSize << ", extent " << extent << ", op " << op;
    }
    EXPECT_GT(failures, 0) << "the run should include growth that fails";
  }
}

}  // namespace
}  // namespace ksfs
