// Random file operations on a container against a plain in-memory model, with reopens and
// a full consistency check along the way.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "container/ContainerCheck.h"
#include "container/KSingleFileSystem.h"
#include "tests/container/TempDir.h"

namespace ksfs {
namespace {

// Applies the same operations to the container and to a map of byte vectors. Fixed seeds make a
// failing step repeatable.
TEST(RandomOps, ContainerMatchesAModel) {
  testing::TempDir dir;
  const std::string file = dir.File("r.edb");
  for (const char* password : {"", "pw"}) {
    std::mt19937 rng(password[0] ? 7 : 3);
    std::map<std::string, std::vector<std::uint8_t>> model;
    auto fs = std::make_unique<TKSingleFileSystem>(file, -1, 2, 544, false, password, kOpenCreate);
    const std::vector<std::string> names = {"a", "b", "dir\\c", "dir\\d", "e"};
    ASSERT_TRUE(fs->CreateDir("dir"));
    // n must be at least 1, because n - 1 would wrap around at 0.
    auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
    for (int step = 0; step < 400; ++step) {
      const std::string& name = names[pick(std::uint32_t(names.size()))];
      // Operations 5 to 7 need an existing file; when the name is not in the model they fall
      // through to the reopen branch.
      const std::uint32_t op = pick(10);
      if (op < 5) {  // write somewhere, possibly past the end
        const std::int32_t h = fs->FileOpen(name, model.count(name) ? kOpenReadWrite : kOpenCreate);
        ASSERT_GE(h, 0);
        auto& bytes = model[name];
        // The start may lie up to 2999 bytes past the end. With 1000 bytes present, 200 written at
        // 3500 give 3700, and 1000 to 3499 must read as zeros.
        const std::int64_t at = pick(std::uint32_t(bytes.size() + 3000));
        std::vector<std::uint8_t> data(pick(2500) + 1);
        for (auto& b : data) b = std::uint8_t(pick(256));
        fs->FileSeek(h, 0, at);
        ASSERT_EQ(fs->FileWrite(h, data.data(), std::int32_t(data.size())), std::int32_t(data.size()));
        if (bytes.size() < at + data.size()) bytes.resize(std::size_t(at) + data.size(), 0);
        std::copy(data.begin(), data.end(), bytes.begin() + at);
        fs->FileClose(h);
      } else if (op < 7 && model.count(name)) {  // resize
        const std::int32_t h = fs->FileOpen(name, kOpenReadWrite);
        const std::int64_t size = pick(40000);
        ASSERT_EQ(fs->FileSetSize(h, size), size);
        model[name].resize(std::size_t(size), 0);
        fs->FileClose(h);
      } else if (op < 8 && model.count(name)) {
        ASSERT_TRUE(fs->FileDelete(name));
        model.erase(name);
      } else if (op < 9) {  // reopen: everything must come back from disk
        // The old instance has to close first; assigning directly would construct the new one
        // while the file is still open.
        fs.reset();
        // The extent and page size given here differ from those at creation (2 and 544), so the
        // stored values must win.
        fs = std::make_unique<TKSingleFileSystem>(file, -1, 8, 4096, false, password, kOpenReadWrite);
      } else {
        for (const auto& [path, bytes] : model) {
          const std::int32_t h = fs->FileOpen(path, kOpenReadWrite);
          ASSERT_GE(h, 0) << path;
          std::vector<std::uint8_t> back(bytes.size());
          ASSERT_EQ(fs->FileRead(h, back.data(), std::int32_t(back.size())), std::int32_t(back.size()));
          ASSERT_EQ(back, bytes) << path << " at step " << step;
          fs->FileClose(h);
        }
      }
    }
    // Closed first, so the check sees the finished file.
    fs.reset();
    EXPECT_EQ(CheckContainer(file, password).problems, std::vector<std::string>{}) << password;
  }
}

}  // namespace
}  // namespace ksfs
