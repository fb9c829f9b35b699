#include "container/crypto/PageWorkers.h"

#include <algorithm>

namespace ksfs {

namespace {
// The machine is shared with the rest of the program: three helpers besides the caller
// give most of the gain on a run of 16 pages.
constexpr std::size_t kMaxHelpers = 3;
}  // namespace

TPageWorkers& TPageWorkers::Shared() {
  static TPageWorkers workers(std::min<std::size_t>(kMaxHelpers, std::max(1u, std::thread::hardware_concurrency()) - 1));
  return workers;
}

TPageWorkers::TPageWorkers(std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this, i] { Loop(i + 1); });
}

TPageWorkers::~TPageWorkers() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

// Takes indexes of the current job until none is left.
void TPageWorkers::Take(std::size_t slot) {
  for (;;) {
    std::size_t i;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (next_ >= n_) return;
      i = next_++;
    }
    (*fn_)(i, slot);
  }
}

void TPageWorkers::Loop(std::size_t slot) {
  std::size_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> g(lock_);
      wake_.wait(g, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    Take(slot);
    {
      std::lock_guard<std::mutex> g(lock_);
      --busy_;
    }
    done_.notify_one();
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
    busy_ = threads_.size();
    ++generation_;
  }
  wake_.notify_all();
  Take(0);
  std::unique_lock<std::mutex> g(lock_);
  done_.wait(g, [&] { return busy_ == 0; });
  fn_ = nullptr;
  n_ = 0;
}

}  // namespace ksfs
