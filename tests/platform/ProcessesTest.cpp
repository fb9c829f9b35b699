// Ending processes by executable name: which names match, and a real process ended while a
// neighbour with a longer name is left alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/Processes.h"

extern char** environ;

namespace {

using platform::ProcessEntry;
using platform::ProcessMatches;

TEST(Processes, NameMatching) {
  struct Case {
    std::vector<std::string> paths;
    const char* name;
    bool match;
  } cases[] = {
      {{"/opt/games/QZT0401.EXE"}, "Qzt0401.exe", true},
      {{"/opt/games/qzt0401.exe"}, "Qzt0401.exe", true},
      {{"/usr/bin/wine-preloader", "C:\\Programme\\Marnivale\\Qzt0401.exe", "Qzt0401.exe"}, "Qzt0401.exe", true},
      {{"/opt/games/Qzt0401.exe"}, "/OPT/games/qzt0401.EXE", true},
      {{"/opt/games/Qzt0401.exe.bak"}, "Qzt0401.exe", false},
      {{"/opt/games/xQzt0401.exe"}, "Qzt0401.exe", false},
      {{"/opt/Qzt0401.exe/runner"}, "Qzt0401.exe", false},
      {{"/opt/games/Qzt0401"}, "Qzt0401.exe", false},
      {{"/opt/games/Qzt0401.exe"}, "", false},
  };
  for (const Case& c : cases) {
    ProcessEntry p;
    p.pid = 1;
    p.paths = c.paths;
    EXPECT_EQ(ProcessMatches(p, c.name), c.match) << c.paths.front() << " / " << c.name;
  }
}

pid_t StartCopyOfSleep(const std::filesystem::path& copy) {
  std::filesystem::copy_file("/bin/sleep", copy, std::filesystem::copy_options::overwrite_existing);
  std::string program = copy.string(), seconds = "300";
  char* argv[] = {program.data(), seconds.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
  return pid;
}

bool EndsWithin(pid_t pid, int ms) {
  for (int i = 0; i < ms / 10; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    usleep(10000);
  }
  return false;
}

TEST(Processes, TerminatesExactMatchesOnly) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("marnivale_proc_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // A name of this test's own: the end-to-end update tests, which may run beside it, end every
  // process named like a sibling program, and would take a target of that name away.
  const std::string name = "QZT" + std::to_string(getpid()) + ".EXE";
  const pid_t target = StartCopyOfSleep(dir / name);
  const pid_t neighbour = StartCopyOfSleep(dir / (name + "X"));
  ASSERT_GT(target, 0);
  ASSERT_GT(neighbour, 0);
  usleep(100000);  // let both exec
  EXPECT_EQ(platform::TerminateProcesses("qzt" + std::to_string(getpid()) + ".exe"), 1);
  EXPECT_TRUE(EndsWithin(target, 2000));
  EXPECT_FALSE(EndsWithin(neighbour, 100));
  kill(neighbour, SIGKILL);
  EXPECT_TRUE(EndsWithin(neighbour, 2000));
  std::filesystem::remove_all(dir);
}

}  // namespace
