// The running processes and ending them by executable name. On this system a process is
// known by the program file it runs and by the command it was started with; programs run
// under Wine show their Windows executable's name only in the latter (and in the kernel's
// short name), so both are looked at.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform {

struct ProcessEntry {
  pid_t pid = 0;
  // Each path the process is reported under: the program file, the first word of its
  // command line, the kernel's short name. Empty ones are left out.
  std::vector<std::string> paths;
};

// Every process that can be seen, except this one.
std::vector<ProcessEntry> ProcessSnapshot();

// The part of a path after its last "/" or "\".
std::string_view PathNamePart(std::string_view path);

// A process matches when, compared without regard to letter case, the name part of one of
// its paths, or one of its paths as a whole, equals name.
bool ProcessMatches(const ProcessEntry& process, std::string_view name);

// Ends every matching process: SIGTERM, then SIGKILL to those still there after grace.
// Returns how many were signalled. Nothing that is not an exact name match is touched.
int TerminateProcesses(std::string_view name, std::chrono::milliseconds grace = std::chrono::milliseconds(500));

}  // namespace platform
