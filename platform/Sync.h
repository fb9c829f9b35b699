// A critical section with the nesting semantics of the system's own: the owning thread may
// enter again; each Enter needs its Leave.
#pragma once

#include <mutex>

namespace platform {

class CriticalSection {
 public:
  void Enter() {
    mutex_.lock();
    ++depth_;
  }
  void Leave() {
    --depth_;
    mutex_.unlock();
  }
  bool TryEnter() {
    if (!mutex_.try_lock()) return false;
    ++depth_;
    return true;
  }
  // Valid only for the owning thread.
  int Depth() const { return depth_; }

 private:
  std::recursive_mutex mutex_;
  int depth_ = 0;
};

class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
  ~CriticalSectionGuard() { cs_.Leave(); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  CriticalSection& cs_;
};

}  // namespace platform
