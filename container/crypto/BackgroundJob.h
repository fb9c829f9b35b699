// One thread that runs one job at a time beside its owner: the owner posts a job and goes on
// with other work, and waits for it before it uses what the job works on. Jobs come in quick
// succession (one per write of a sequential file), so the thread polls briefly for the next
// before it sleeps.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace ksfs {

class TBackgroundJob {
 public:
  TBackgroundJob();
  // Waits for a posted job, then stops the thread.
  ~TBackgroundJob();
  TBackgroundJob(const TBackgroundJob&) = delete;
  TBackgroundJob& operator=(const TBackgroundJob&) = delete;

  // Runs fn on the thread. The job before must have been waited for; fn must not throw.
  void Post(std::function<void()> fn);
  // Returns once the posted job (if any) is done.
  void Wait();
  bool Busy() const { return state_.load(std::memory_order_acquire) != kIdle; }

 private:
  enum : int { kIdle = 0, kPosted = 1, kDone = 2 };
  void Loop();

  std::function<void()> fn_;
  std::atomic<int> state_{kIdle};
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::condition_variable wake_;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace ksfs
