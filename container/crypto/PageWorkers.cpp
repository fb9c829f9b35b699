#include "container/crypto/PageWorkers.h"

#include <algorithm>
#include <chrono>

#include "container/crypto/CpuRelax.h"

namespace ksfs {

namespace {
// The machine is shared with the rest of the program: three helpers besides the caller
// give most of the gain on a run of 16 pages.
constexpr std::size_t kMaxHelpers = 3;
}  // namespace

TPageWorkers& TPageWorkers::Shared() {
  static TPageWorkers workers(
      std::min<std::size_t>(kMaxHelpers, std::max(1u, std::thread::hardware_concurrency()) - 1));
  return workers;
}

TPageWorkers::TPageWorkers(std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this, i] { Loop(i + 1); });
}

TPageWorkers::~TPageWorkers() {
  stop_ = true;
  { std::lock_guard<std::mutex> g(lock_); }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

// Takes indexes of the current job until none is left.
void TPageWorkers::Take(std::size_t slot, const std::function<void(std::size_t, std::size_t)>& fn,
                        std::size_t n) {
  for (std::size_t i = next_.fetch_add(1); i < n; i = next_.fetch_add(1)) fn(i, slot);
}

void TPageWorkers::Loop(std::size_t slot) {
  std::size_t seen = 0;
  for (;;) {
    const auto until = std::chrono::steady_clock::now() + kWorkerPollTime;
    for (int spins = 0; generation_ == seen && !stop_; ++spins) {
      CpuRelax();
      if (spins % 64 == 63 && std::chrono::steady_clock::now() > until) break;
    }
    const std::function<void(std::size_t, std::size_t)>* fn = nullptr;
    std::size_t n = 0;
    {
      std::unique_lock<std::mutex> g(lock_);
      if (generation_ == seen && !stop_) {
        // A job that comes after sleepers_ went up sees it and wakes this thread; one that
        // came before is seen by the check under the lock.
        ++sleepers_;
        wake_.wait(g, [&] { return stop_ || generation_ != seen; });
        --sleepers_;
      }
      if (stop_) return;
      seen = generation_;
      if (!open_) continue;  // the job was over before this thread came to it
      ++joined_;
      fn = fn_;
      n = n_;
    }
    Take(slot, *fn, n);
    --joined_;
  }
}

void TPageWorkers::Run(std::size_t n, const std::function<void(std::size_t, std::size_t)>& fn) {
  std::unique_lock<std::mutex> job(jobLock_, std::try_to_lock);
  if (n < 2 || threads_.empty() || !job.owns_lock()) {
    for (std::size_t i = 0; i < n; ++i) fn(i, 0);
    return;
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    fn_ = &fn;
    n_ = n;
    next_ = 0;
    open_ = true;
    ++generation_;
  }
  if (sleepers_ > 0) wake_.notify_all();
  Take(0, fn, n);
  {
    std::lock_guard<std::mutex> g(lock_);
    open_ = false;
    fn_ = nullptr;
  }
  // The workers that joined finish the pages they took.
  while (joined_ != 0) CpuRelax();
}

}  // namespace ksfs
