// A few threads shared by the process that take jobs from one queue, for work an open table
// hands off and collects later (blob values being encoded while records are written). The
// owner of a job keeps what the job works on alive until it knows the job is done or will
// not start.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kvt {

class TkvWorkPool {
 public:
  // The process-wide pool (threads start on first use; it lives until the process ends).
  static TkvWorkPool& Shared();

  explicit TkvWorkPool(std::size_t threads);
  // Jobs not started by then are dropped.
  ~TkvWorkPool();
  TkvWorkPool(const TkvWorkPool&) = delete;
  TkvWorkPool& operator=(const TkvWorkPool&) = delete;

  std::size_t Threads() const { return threads_.size(); }
  // Runs job on a pool thread; job must not throw. First: ahead of the jobs waiting (work the
  // poster will wait for soon).
  void Post(std::function<void()> job, bool first = false);

 private:
  void Loop();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::atomic<std::size_t> queued_{0};
  std::size_t sleepers_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;  // last: start once the members above exist
};

}  // namespace kvt
