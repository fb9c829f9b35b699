// The kvpack filter on the published vectors and on its failure exits.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/tables/compress/TestFiles.h"

namespace kvt::test {
namespace {

// The exit code is -1 when the tool did not exit normally, for example when a signal ended it.
struct ToolRun {
  int exitCode;
  std::vector<std::uint8_t> out;
};

// ctest runs each test in its own process, several at once: temporary names carry the pid.
std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "kvpack_" + std::to_string(::getpid()) + "_" + name;
}

ToolRun Kvpack(const std::string& args, const std::string& inputFile) {
  const std::string outFile = TempPath("out");
  // The file names are quoted for the shell, but args is not, so that it splits into separate
  // options.
  const std::string cmd = std::string(KVPACK_PATH) + " " + args + " < '" + inputFile + "' > '" + outFile + "'";
  const int status = std::system(cmd.c_str());
  // The output is read here because the file is removed on the next line; each run in this process
  // uses the same name.
  ToolRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(outFile)};
  std::filesystem::remove(outFile);
  return r;
}

// The caller removes the file at the returned path.
std::string WriteTemp(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = TempPath(name);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

// Chunk vectors the model reproduces exactly, both ways through the tool.
TEST(Kvpack, CodesRawChunksOfAnyOrderAndMemory) {
  for (const PpmdVector& v : LoadPpmdManifest()) {
    // Calling rfind with position 0 can match only at the start, so it tests for a prefix. Vectors
    // with these prefixes, other kinds and inputs above 5000 bytes are left out.
    if (v.kind != "chunk" || v.inputSize > 5000 || v.name.rfind("hints", 0) == 0 || v.name.rfind("rtf", 0) == 0)
      continue;
    const std::string in = PpmdDataDir() + v.name + ".in", out = PpmdDataDir() + v.name + ".out";
    const ToolRun enc = Kvpack("--order " + std::to_string(v.order) + " --memory " + std::to_string(v.memoryMb), in);
    EXPECT_EQ(enc.exitCode, 0) << v.name;
    EXPECT_TRUE(enc.out == ReadFile(out)) << v.name;
    // Order and memory are not passed for decoding, so the tool has to get them from the chunk
    // itself.
    const ToolRun dec = Kvpack("-d --chunk --size " + std::to_string(v.inputSize), out);
    EXPECT_EQ(dec.exitCode, 0) << v.name;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both buffers.
    EXPECT_TRUE(dec.out == ReadFile(in)) << v.name;
  }
}

TEST(Kvpack, LevelsRoundTrip) {
  const std::vector<std::uint8_t> text = HintLikeText(30000, 21);
  const std::string in = WriteTemp("kvpack_text.in", text);
  for (int level = 1; level <= 3; ++level) {
    const ToolRun enc = Kvpack("--level " + std::to_string(level), in);
    // ASSERT ends the test here, as decoding the output of a failed run would tell nothing.
    ASSERT_EQ(enc.exitCode, 0) << level;
    const std::string stored = WriteTemp("kvpack_text.stored", enc.out);
    const ToolRun dec = Kvpack("-d --level " + std::to_string(level) + " --size 30000", stored);
    EXPECT_EQ(dec.exitCode, 0) << level;
    EXPECT_TRUE(dec.out == text) << level;
    std::filesystem::remove(stored);
  }
  std::filesystem::remove(in);
}

TEST(Kvpack, ReportsFailureAndMisuse) {
  // The high half of the second byte, 5 in 0x51, selects the variant counting from A as 0, which
  // gives F.
  const std::string garbage = WriteTemp("kvpack_garbage", {0x34, 0x51, 0, 0, 1, 2, 3, 4, 5});
  EXPECT_EQ(Kvpack("-d --chunk --size 100", garbage).exitCode, 1);  // variant letter F
  // A size of 0 is accepted as an option but fails in decoding, hence 1. Leaving the size out, as
  // in the last single check below, is misuse and gives 2.
  EXPECT_EQ(Kvpack("-d --level 2 --size 0", garbage).exitCode, 1);
  EXPECT_EQ(Kvpack("--level 4", garbage).exitCode, 2);
  EXPECT_EQ(Kvpack("--order 17 --memory 10", garbage).exitCode, 2);
  EXPECT_EQ(Kvpack("--order 5 --memory 257", garbage).exitCode, 2);
  EXPECT_EQ(Kvpack("-d --level 2", garbage).exitCode, 2);
  // An option given twice is refused rather than half ignored.
  for (const char* twice : {"--level 1 --level 2", "-d -d --level 2 --size 4", "-d --level 2 --size 4 --size 9",
                            "--order 4 --order 5 --memory 10", "-d --chunk --chunk --size 4"})
    EXPECT_EQ(Kvpack(twice, garbage).exitCode, 2) << twice;
  std::filesystem::remove(garbage);
}

}  // namespace
}  // namespace kvt::test
