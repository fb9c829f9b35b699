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
  std::uint64_t seen = 0;  // the generation this thread last saw
  const auto fresh = [&] { return (state_.load() >> 1) != seen; };
  for (;;) {
    const auto until = std::chrono::steady_clock::now() + kWorkerPollTime;
    for (int spins = 0; !fresh() && !stop_; ++spins) {
      CpuRelax();
      if (spins % 64 == 63 && std::chrono::steady_clock::now() > until) break;
    }
    if (!fresh() && !stop_) {
      std::unique_lock<std::mutex> g(lock_);
      // A job published after sleepers_ went up sees it and wakes this thread under the
      // lock; one published before is seen by the check.
      ++sleepers_;
      wake_.wait(g, [&] { return stop_ || fresh(); });
      --sleepers_;
    }
    if (stop_) return;
    const std::uint64_t state = state_.load();
    seen = state >> 1;
    if ((state & 1) == 0) continue;  // the job was over before this thread came to it
    ++joined_;
    // Closed meanwhile (the caller may have seen joined_ at zero and gone on): not joined.
    if (state_.load() != state) {
      --joined_;
      continue;
    }
    Take(slot, *fn_.load(std::memory_order_relaxed), n_.load(std::memory_order_relaxed));
    --joined_;
  }
}

void TPageWorkers::Run(std::size_t n, const std::function<void(std::size_t, std::size_t)>& fn) {
  std::unique_lock<std::mutex> job(jobLock_, std::try_to_lock);
  if (n < 2 || threads_.empty() || !job.owns_lock()) {
    for (std::size_t i = 0; i < n; ++i) fn(i, 0);
    return;
  }
  fn_.store(&fn, std::memory_order_relaxed);
  n_.store(n, std::memory_order_relaxed);
  next_.store(0, std::memory_order_relaxed);
  const std::uint64_t generation = (state_.load(std::memory_order_relaxed) >> 1) + 1;
  state_.store(generation << 1 | 1);
  if (sleepers_ > 0) {
    { std::lock_guard<std::mutex> g(lock_); }
    wake_.notify_all();
  }
  Take(0, fn, n);
  state_.store(generation << 1);
  // The workers that joined finish the pages they took.
  while (joined_ != 0) CpuRelax();
}

}  // namespace ksfs
