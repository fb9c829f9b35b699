// The opener gets the target as one argument, byte for byte, whatever characters it holds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/Shell.h"

namespace {

namespace fs = std::filesystem;

// Puts a small shell script in place of the desktop's opener, so that a test can read back exactly
// which arguments ShellOpen passed on.
class ShellOpenTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("shell_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    opener_ = dir_ / "opener";
    out_ = dir_ / "args";
    // Writes its argument count and each argument on a line of its own.
    std::ofstream(opener_) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << out_.string() << ".tmp'\nmv '"
                           << out_.string() << ".tmp' '" << out_.string() << "'\n";
    fs::permissions(opener_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string WaitForArgs() {
    // The opener may still be running, so this polls for up to 500 x 10 ms. The script renames its
    // finished output into place, so a file that exists is complete. After a timeout the result is
    // empty.
    for (int i = 0; i < 500 && !fs::exists(out_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out_);
    std::stringstream s;
    s << in.rdbuf();
    // Removed so that the next target's wait cannot pick up this output.
    fs::remove(out_);
    return s.str();
  }

  fs::path dir_, opener_, out_;
};

TEST_F(ShellOpenTest, TargetArrivesAsOneUntouchedArgument) {
  const char* targets[] = {
      "http://www.example.org/download",
      "mailto:hints@example.org?subject=Submit a Cheat",
      "http://x/; rm -rf ~ $(id) `id` | cat > /tmp/x && echo 'q' \"d\"",
  };
  for (const char* t : targets) {
    ASSERT_TRUE(platform::ShellOpen(t, opener_.string())) << t;
    // The leading 1 is the argument count; a target split at its spaces would raise it.
    EXPECT_EQ(WaitForArgs(), std::string("1\n") + t + "\n");
  }
}

TEST_F(ShellOpenTest, RefusesWhatCannotBeOpened) {
  EXPECT_FALSE(platform::ShellOpen("", opener_.string()));
  // An opener would take a leading dash as an option, not a target.
  EXPECT_FALSE(platform::ShellOpen("--help", opener_.string()));
  EXPECT_FALSE(platform::ShellOpen("http://x", (dir_ / "no-such-opener").string()));
}

}  // namespace
