#include <gtest/gtest.h>

#include <cstring>

#include "platform/LargeBuffer.h"

namespace {

// Either page size: the whole requested area can be written and read back, huge-page areas
// come in whole huge pages, and a new allocation replaces the old one.
TEST(LargeBuffer, GivesTheWholeAreaInEitherPageSize) {
  struct Case {
    std::size_t bytes;
    bool huge;
    std::size_t size;
  };
  const Case cases[] = {{12, false, 12}, {(3u << 20) + 5, false, (3u << 20) + 5},
                        {1, true, 2u << 20}, {(3u << 20) + 5, true, 4u << 20}};
  platform::LargeBuffer b;
  for (const Case& c : cases) {
    ASSERT_TRUE(b.Allocate(c.bytes, c.huge));
    EXPECT_EQ(b.Size(), c.size);
    std::memset(b.Data(), 0xA5, c.bytes);
    EXPECT_EQ(b.Data()[0], 0xA5);
    EXPECT_EQ(b.Data()[c.bytes - 1], 0xA5);
  }
  b.Release();
  EXPECT_EQ(b.Data(), nullptr);
  EXPECT_EQ(b.Size(), 0u);
  EXPECT_FALSE(b.Allocate(0, false));
}

}  // namespace
