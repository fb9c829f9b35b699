#include "tables/KvtWorkPool.h"

#include <algorithm>
#include <chrono>

namespace kvt {

namespace {

// Jobs come in a stream (one per value written): a thread that finds the queue empty looks
// again for a little while before it sleeps, so that posting seldom has to wake one.
constexpr auto kPollTime = std::chrono::microseconds(200);
constexpr std::size_t kMaxThreads = 3;

}  // namespace

TkvWorkPool& TkvWorkPool::Shared() {
  // Never destroyed: tables still open when the process ends close (and hand work to the pool)
  // while statics are destroyed, in an order no static pool could be sure to outlive.
  static TkvWorkPool* const pool =
      new TkvWorkPool(std::min<std::size_t>(kMaxThreads, std::max(2u, std::thread::hardware_concurrency()) - 1));
  return *pool;
}

TkvWorkPool::TkvWorkPool(std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Loop(); });
}

TkvWorkPool::~TkvWorkPool() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void TkvWorkPool::Post(std::function<void()> job, bool first) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (first)
      jobs_.push_front(std::move(job));
    else
      jobs_.push_back(std::move(job));
    queued_.fetch_add(1, std::memory_order_release);
    wake = sleepers_ > 0;
  }
  if (wake) wake_.notify_one();
}

void TkvWorkPool::Loop() {
  for (;;) {
    const auto until = std::chrono::steady_clock::now() + kPollTime;
    for (int spins = 0; queued_.load(std::memory_order_acquire) == 0; ++spins) {
      if (spins % 64 == 63 && std::chrono::steady_clock::now() > until) break;
      std::this_thread::yield();
    }
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> g(lock_);
      ++sleepers_;
      wake_.wait(g, [&] { return stop_ || !jobs_.empty(); });
      --sleepers_;
      if (stop_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      queued_.fetch_sub(1, std::memory_order_relaxed);
    }
    job();
  }
}

}  // namespace kvt
