#include "platform/Shell.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace platform {

namespace {

void ReapLater(pid_t pid) {
  // The opener usually hands over and ends quickly; whatever it does, it must not stay
  // behind as a zombie for the life of the program.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

bool ShellOpen(std::string_view target, std::string_view opener) {
  if (target.empty() || target.front() == '-' || opener.empty()) return false;
  std::string program(opener);
  std::string argument(target);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  ReapLater(pid);
  return true;
}

bool ShellOpenProgram(const std::string& path, std::string_view opener) {
  if (path.empty() || path.front() != '/') return false;
  if (access(path.c_str(), X_OK) != 0) return ShellOpen(path, opener);
  std::string program(path);
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  ReapLater(pid);
  return true;
}

}  // namespace platform
