// The page cache under the index files: reads always see what was written, the file on disk
// always holds every write at once, and truncation leaves no stale bytes behind the end.
#include <gtest/gtest.h>

#include <random>

#include "flat/usNarweIdxCache.h"
#include "IndexTestSupport.h"

namespace flat {
namespace {

using testing::ReadAll;
using testing::TempDir;

TEST(IndexCache, MatchesAModelThroughWritesReadsAndTruncation) {
  TempDir dir;
  const std::string path = dir.File("c.na1");
  testing::WriteAll(path, std::string(5000, 'x'));
  auto file = platform::File::Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                                   platform::FileDisposition::OpenExisting);
  ASSERT_TRUE(file);
  TCachedFile cache(std::move(file), 3);  // fewer pages than the file has: evictions happen
  std::string model(5000, 'x');
  std::mt19937 rng(7);
  for (int step = 0; step < 4000; ++step) {
    const int op = int(rng() % 10);
    const std::uint64_t pos = rng() % 20000;
    const std::size_t n = 1 + rng() % 5000;
    if (op < 4) {
      std::string bytes(n, char('a' + rng() % 26));
      ASSERT_EQ(cache.WriteAt(pos, bytes.data(), n), std::int64_t(n));
      if (model.size() < pos + n) model.resize(pos + n, '\0');
      model.replace(pos, n, bytes);
    } else if (op < 9) {
      std::string got(n, '?');
      const std::int64_t r = cache.ReadAt(pos, got.data(), n);
      const std::int64_t expect = pos >= model.size() ? 0 : std::int64_t(std::min<std::size_t>(n, model.size() - pos));
      ASSERT_EQ(r, expect) << step;
      ASSERT_EQ(got.substr(0, std::size_t(r)), model.substr(std::min<std::size_t>(pos, model.size()), std::size_t(r))) << step;
      if (const std::uint8_t* p = cache.Peek(pos, 32)) {
        ASSERT_LE(pos + 32, model.size());
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(p), 32), model.substr(pos, 32)) << step;
      }
    } else {
      const std::uint64_t size = rng() % 12000;
      ASSERT_TRUE(cache.SetSize(size));
      model.resize(size, '\0');
    }
    ASSERT_EQ(cache.Size(), std::int64_t(model.size()));
    if (step % 97 == 0) {
      ASSERT_EQ(ReadAll(path), model) << "write-through at step " << step;
    }
  }
  EXPECT_EQ(ReadAll(path), model);
}

}  // namespace
}  // namespace flat
