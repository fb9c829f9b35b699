// A small fixed set of threads shared by the process, for work on the pages of one
// multi-page call that the pages can do independently of each other (each page of a run is
// encrypted on its own). The calling thread takes part; one job runs at a time, and a call
// that finds the workers busy does its job alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ksfs {

class TPageWorkers {
 public:
  // The process-wide set (threads start on first use).
  static TPageWorkers& Shared();

  explicit TPageWorkers(std::size_t threads);
  ~TPageWorkers();
  TPageWorkers(const TPageWorkers&) = delete;
  TPageWorkers& operator=(const TPageWorkers&) = delete;

  // Threads that may take part in a job, the caller included; slots run 0 ... Slots() - 1.
  std::size_t Slots() const { return threads_.size() + 1; }
  // Calls fn(index, slot) for every index below n and returns when all calls are done. The
  // slot tells which thread runs the call (0: the caller); no two calls of one job run on
  // the same slot at once, so per-slot state needs no lock. fn must not throw.
  void Run(std::size_t n, const std::function<void(std::size_t, std::size_t)>& fn);

 private:
  void Loop(std::size_t slot);
  void Take(std::size_t slot, const std::function<void(std::size_t, std::size_t)>& fn, std::size_t n);

  std::vector<std::thread> threads_;
  std::mutex jobLock_;  // one job at a time
  // Jobs come in bursts (one per read or write of a sequential file) and are short (a few
  // microseconds), so joining one takes no lock: the caller publishes the job in state_
  // (generation << 1 | open bit) and a polling worker joins it by counting itself in
  // joined_ and seeing the job still open; the caller closes it once no index is left and
  // then waits only for the workers that joined (a worker the system has not run yet never
  // holds a job up). A worker polls a little while for the next job before it sleeps;
  // sleepers are woken through lock_ and wake_.
  std::atomic<std::uint64_t> state_{0};
  std::atomic<const std::function<void(std::size_t, std::size_t)>*> fn_{nullptr};
  std::atomic<std::size_t> n_{0};
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> joined_{0};
  std::mutex lock_;
  std::condition_variable wake_;
  std::atomic<std::size_t> sleepers_{0};
  std::atomic<bool> stop_{false};
};

}  // namespace ksfs
