// Short busy waits of the page workers: a thread that has just finished a job polls a
// little before it sleeps, since the next write of a sequential file follows soon.
#pragma once

#include <chrono>
#include <thread>

namespace ksfs {

// Longer than the gap between two writes of a sequential file, short against anything a
// person notices.
inline constexpr auto kWorkerPollTime = std::chrono::microseconds(100);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace ksfs
