/*
 * Hands jobs from an owner to one worker thread through state_: Post moves it from idle to posted,
 * Loop to done, and Wait back to idle. fn_ has no lock of its own; the owner touches it only while
 * no job is posted, and the release and acquire on state_ make it visible to the worker. Both
 * sides spin briefly before they sleep or yield.
 */
#include "container/crypto/BackgroundJob.h"

#include <chrono>

#include "container/crypto/CpuRelax.h"

namespace ksfs {

TBackgroundJob::TBackgroundJob() : thread_([this] { Loop(); }) {}

TBackgroundJob::~TBackgroundJob() {
  Wait();
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void TBackgroundJob::Post(std::function<void()> fn) {
  Wait();
  fn_ = std::move(fn);
  {
    // Changing the state under the lock keeps the wake-up from falling between the worker's test
    // and its sleep, where it would be lost.
    std::lock_guard<std::mutex> g(lock_);
    state_.store(kPosted, std::memory_order_release);
  }
  wake_.notify_one();
}

void TBackgroundJob::Wait() {
  if (state_.load(std::memory_order_acquire) == kIdle) return;
  for (int spins = 0; state_.load(std::memory_order_acquire) != kDone; ++spins) {
    if (spins < 4096) {
      CpuRelax();
    } else {
      std::this_thread::yield();
    }
  }
  // Frees whatever the job captured now, on the owner's thread, and not at the next Post.
  fn_ = nullptr;
  state_.store(kIdle, std::memory_order_release);
}

void TBackgroundJob::Loop() {
  for (;;) {
    const auto until = std::chrono::steady_clock::now() + kWorkerPollTime;
    for (int spins = 0; state_.load(std::memory_order_acquire) != kPosted && !stop_; ++spins) {
      CpuRelax();
      // The clock is read once in 64 passes, to keep the polling cheap.
      if (spins % 64 == 63 && std::chrono::steady_clock::now() > until) break;
    }
    {
      std::unique_lock<std::mutex> g(lock_);
      wake_.wait(g, [&] { return stop_ || state_.load(std::memory_order_acquire) == kPosted; });
      if (state_.load(std::memory_order_acquire) != kPosted) return;  // stopped with nothing to do
    }
    fn_();
    state_.store(kDone, std::memory_order_release);
  }
}

}  // namespace ksfs
