// A plain container that holds a copy of another container as one of its files opens as
// itself: the search for an embedded container ends at the first signature, the one at the
// start of the file, however far into the file the copy lies.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/File.h"
#include "tests/container/TempDir.h"
#include "tools/edb/Edb.h"

namespace {

std::string Edb(std::vector<std::string> args, const std::string& input = {}) {
  std::istringstream in(input);
  std::ostringstream out, err;
  EXPECT_EQ(edb::Run(args, in, out, err), edb::kExitOk) << err.str();
  return out.str();
}

TEST(EmbeddedCopy, AContainerInsideAPlainContainerIsOnlyAFile) {
  ksfs::testing::TempDir dir;
  const std::string outer = dir.File("outer.edb"), inner = dir.File("inner.edb");
  for (const char* mode : {"compact", "normal"}) {
    SCOPED_TRACE(mode);
    platform::DeleteFile(outer);
    platform::DeleteFile(inner);
    Edb({"create", inner, "--mode", mode});
    Edb({"put", inner, "inner.txt"}, "inside");
    std::string copy;
    ASSERT_TRUE(platform::ReadWholeFile(inner, copy));
    Edb({"create", outer, "--mode", mode});
    // Far enough in that the copy lies beyond the first stretch the search reads.
    Edb({"put", outer, "outer.txt"}, std::string(200000, 'o'));
    Edb({"put", outer, "copy.edb"}, copy);

    std::vector<std::string> paths;
    std::istringstream lines(Edb({"ls", outer}));
    for (std::string line; std::getline(lines, line);) paths.push_back(nlohmann::json::parse(line)["path"]);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"copy.edb", "outer.txt"}));
    EXPECT_EQ(Edb({"cat", outer, "copy.edb"}), copy);
    EXPECT_EQ(Edb({"check", outer}), "ok\n");
  }
}

}  // namespace
