#pragma once
// A tool run as a child process for crash tests: started without a shell, its output thrown
// away, and killed once it has written a given number of bytes (read from /proc/PID/io), so
// kill points follow the work done rather than the clock of a loaded machine.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

inline pid_t Spawn(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Whether the child still runs; it is not reaped here.
inline bool Running(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

inline int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Bytes the child has written so far (its write calls), -1 once it is gone.
inline std::int64_t Written(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string key; io >> key;) {
    std::int64_t value = 0;
    io >> value;
    if (key == "wchar:") return value;
  }
  return -1;
}

// Runs the child to its end and returns how many bytes it wrote.
inline std::int64_t WrittenInAll(pid_t pid) {
  std::int64_t most = 0;
  while (Running(pid)) {
    most = std::max(most, Written(pid));
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return most;
}

// Kills the child with SIGKILL once it has written target bytes; true when it was still at
// work then.
inline bool KillAfter(pid_t pid, std::int64_t target) {
  while (Running(pid) && Written(pid) < target) std::this_thread::sleep_for(std::chrono::microseconds(50));
  ::kill(pid, SIGKILL);
  return WIFSIGNALED(Wait(pid));
}

}  // namespace testsupport
