/*
 * Finds processes by reading /proc and ends those whose name matches. ProcessSnapshot collects the
 * names of each process, ProcessMatches compares them with the wanted one, and TerminateProcesses
 * signals the matches and then polls Running until they are gone or time is up. No state is kept
 * between calls, so a snapshot can be out of date as soon as it is returned.
 */
#include "platform/Processes.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <thread>

namespace platform {

namespace {

std::string ReadLink(const std::string& path) {
  char buf[4096];
  // readlink adds no terminator, so the string is built from the returned length; an unreadable
  // link gives an empty string.
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  if (n <= 0) return {};
  std::string out(buf, std::size_t(n));
  // A program file replaced while running is reported with this tail.
  constexpr std::string_view deleted = " (deleted)";
  if (out.size() > deleted.size() && out.ends_with(deleted)) out.resize(out.size() - deleted.size());
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Gone, or a zombie waiting for its parent: either way no longer running.
bool Running(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  // The state letter follows the command name, which stands in parentheses and may itself contain
  // ")", hence the search from the end: in "7 (a) b) Z 1" the last ")" is followed by a space and
  // "Z".
  const std::size_t close = stat.rfind(')');
  return !(close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

}  // namespace

std::string_view PathNamePart(std::string_view path) {
  const std::size_t at = path.find_last_of("/\\");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

std::vector<ProcessEntry> ProcessSnapshot() {
  std::vector<ProcessEntry> out;
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  const pid_t self = getpid();
  while (const dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Names such as "self" or "meminfo" are not numbers and are skipped.
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    const std::string base = "/proc/" + std::string(e->d_name);
    ProcessEntry p;
    p.pid = pid_t(pid);
    if (std::string exe = ReadLink(base + "/exe"); !exe.empty()) p.paths.push_back(std::move(exe));
    const std::string cmdline = ReadFile(base + "/cmdline");
    // Arguments are separated by NUL bytes, so the first word ends at the first one.
    if (std::string first = cmdline.substr(0, cmdline.find('\0')); !first.empty()) p.paths.push_back(std::move(first));
    std::string comm = ReadFile(base + "/comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (!comm.empty()) p.paths.push_back(std::move(comm));
    if (!p.paths.empty()) out.push_back(std::move(p));
  }
  closedir(dir);
  return out;
}

bool ProcessMatches(const ProcessEntry& process, std::string_view name) {
  if (name.empty()) return false;
  for (const std::string& path : process.paths)
    if (SameText(PathNamePart(path), name) || SameText(path, name)) return true;
  return false;
}

int TerminateProcesses(std::string_view name, std::chrono::milliseconds grace) {
  std::vector<pid_t> signalled;
  // A process that kill refuses is neither waited for nor counted.
  for (const ProcessEntry& p : ProcessSnapshot())
    if (ProcessMatches(p, name) && kill(p.pid, SIGTERM) == 0) signalled.push_back(p.pid);
  // One deadline serves all processes, so the waiting does not add up with their number.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (pid_t pid : signalled) {
    while (Running(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (Running(pid)) kill(pid, SIGKILL);
  }
  return int(signalled.size());
}

}  // namespace platform
