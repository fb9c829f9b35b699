// Blob values a forward walk through a dataset is about to read, decoded ahead of it on the work
// pool. Their stored bytes are read by the owner on its own thread (the files are not shared
// between threads); the pool only deciphers, inflates and checks buffers. A value is handed
// out only for the very header it was read under, and the owner drops the whole window at
// every change to the values, so a value taken from it is always what a plain read would give;
// a decoding failure is raised when the value is taken, as the plain read would raise it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <vector>

#include "tables/KvtBlobFormat.h"
#include "tables/KvtBlobValue.h"
#include "platform/Stream.h"

namespace kvt {

class TkvBlobReadAhead {
 public:
  // The window holds at most this many values, and drops its oldest beyond this many bytes
  // (stored and decoded).
  static constexpr std::size_t kMaxValues = 128;
  static constexpr std::size_t kMaxBytes = std::size_t(8) << 20;

  TkvBlobReadAhead() = default;
  ~TkvBlobReadAhead() { Drop(); }
  TkvBlobReadAhead(const TkvBlobReadAhead&) = delete;
  TkvBlobReadAhead& operator=(const TkvBlobReadAhead&) = delete;

  bool Holds(std::int32_t rank, std::int32_t physRecNo) const;
  // A value being read under this header: returns the area of its stored bytes (StoredSize
  // of them) for the caller to fill before the next Post(), which hands the values added to the
  // pool (codec must outlive the window's jobs: Drop() before it changes). A caller that cannot
  // fill it calls Drop().
  std::uint8_t* Add(std::int32_t rank, std::int32_t physRecNo, const TkvBLOBHeader& header);
  void Post(const TBlobCodec& codec);
  // True with the value written to `out` when the window holds (rank, physRecNo) read under an
  // equal header (it leaves the window); raises the value's decoding error instead. False when
  // not held.
  bool Take(std::int32_t rank, std::int32_t physRecNo, const TkvBLOBHeader& header, const TBlobCodec& codec,
            platform::TStream& out);
  // Forgets every value; returns once no pool job works on one.
  void Drop();
  std::size_t Count() const { return entries_.size(); }

  // A value and the job that decodes it (public for that job).
  struct TEntry {
    std::int32_t Rank = 0;
    std::int32_t PhysRecNo = 0;
    TkvBLOBHeader Header;  // as read; parts included
    std::vector<std::uint8_t> Stored;
    std::vector<std::uint8_t> Value;
    std::exception_ptr Error;
    enum : int { kWaiting = 0, kDecoding = 1, kDecoded = 2, kDropped = 3 };
    std::atomic<int> State{kWaiting};
    std::size_t Bytes() const { return std::size_t(Header.StoredSize) + std::size_t(Header.ValueSize); }
  };
  static void Decode(TEntry& e, const TBlobCodec& codec);

 private:
  void Forget(std::size_t i);

  std::deque<std::shared_ptr<TEntry>> entries_;  // oldest first
  std::vector<std::shared_ptr<TEntry>> unposted_;
  // Entries taken, kept with their buffers for the next values: a walk reads a hundred thousand
  // values, and making and freeing their buffers costs more than copying them.
  std::vector<std::shared_ptr<TEntry>> spare_;
  std::size_t bytes_ = 0;
};

}  // namespace kvt
