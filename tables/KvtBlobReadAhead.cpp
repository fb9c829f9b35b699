#include "tables/KvtBlobReadAhead.h"

#include <algorithm>

#include "tables/KvtWorkPool.h"

namespace kvt {

namespace {

// Buffers larger than this are not kept for reuse.
constexpr std::size_t kLargestSpare = std::size_t(64) << 10;

bool SameHeader(const TkvBLOBHeader& a, const TkvBLOBHeader& b) {
  return a.StoredSize == b.StoredSize && a.ValueSize == b.ValueSize && a.Check == b.Check && a.Parts == b.Parts;
}

}  // namespace

void TkvBlobReadAhead::Decode(TEntry& e, const TBlobCodec& codec) {
  // Both buffers were made by the owner and go back to it: freeing memory another thread took
  // from the allocator costs both threads its lock.
  try {
    DecodeBlobValueInto(e.Stored, e.Header.StoredSize, e.Header.ValueSize, e.Header.Check, codec, e.Value);
  } catch (...) {
    e.Error = std::current_exception();
  }
  e.State.store(TEntry::kDecoded, std::memory_order_release);
  e.State.notify_all();
}

bool TkvBlobReadAhead::Holds(std::int32_t rank, std::int32_t physRecNo) const {
  for (const auto& e : entries_)
    if (e->Rank == rank && e->PhysRecNo == physRecNo) return true;
  return false;
}

std::uint8_t* TkvBlobReadAhead::Add(std::int32_t rank, std::int32_t physRecNo, const TkvBLOBHeader& header) {
  std::shared_ptr<TEntry> e;
  // A spare no pool job still holds.
  for (std::size_t i = spare_.size(); i-- > 0 && !e;)
    if (spare_[i].use_count() == 1) {
      e = std::move(spare_[i]);
      spare_.erase(spare_.begin() + std::ptrdiff_t(i));
    }
  if (e) {
    e->State.store(TEntry::kWaiting, std::memory_order_relaxed);
    e->Error = nullptr;
  } else {
    e = std::make_shared<TEntry>();
  }
  e->Rank = rank;
  e->PhysRecNo = physRecNo;
  e->Header = header;
  e->Stored.resize(std::size_t(header.StoredSize));
  if (header.ValueSize > 0 && std::size_t(header.ValueSize) <= kMaxBytes) e->Value.reserve(std::size_t(header.ValueSize));
  bytes_ += e->Bytes();
  entries_.push_back(e);
  unposted_.push_back(e);
  while (entries_.size() > 1 && (entries_.size() > kMaxValues || bytes_ > kMaxBytes)) Forget(0);
  return e->Stored.data();
}

void TkvBlobReadAhead::Post(const TBlobCodec& codec) {
  // One job per pool thread, each taking every n-th value: the values the reader needs next are
  // decoded side by side, not one after the other by a single thread the reader then waits on.
  TkvWorkPool& pool = TkvWorkPool::Shared();
  const std::size_t n = std::min(unposted_.size(), std::max<std::size_t>(1, pool.Threads()));
  for (std::size_t first = 0; first < n; ++first) {
    std::vector<std::shared_ptr<TEntry>> group;
    for (std::size_t at = first; at < unposted_.size(); at += n) group.push_back(unposted_[at]);
    pool.Post([group = std::move(group), codec] {
      for (const auto& e : group) {
        int waiting = TEntry::kWaiting;
        if (e->State.compare_exchange_strong(waiting, TEntry::kDecoding)) Decode(*e, codec);
      }
    });
  }
  unposted_.clear();
}

bool TkvBlobReadAhead::Take(std::int32_t rank, std::int32_t physRecNo, const TkvBLOBHeader& header,
                            const TBlobCodec& codec, platform::TStream& out) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::shared_ptr<TEntry> e = entries_[i];
    if (e->Rank != rank || e->PhysRecNo != physRecNo) continue;
    if (!SameHeader(e->Header, header)) {
      Forget(i);
      return false;
    }
    // Not started by the pool yet: decoded here rather than waited for.
    int waiting = TEntry::kWaiting;
    if (e->State.compare_exchange_strong(waiting, TEntry::kDecoding)) Decode(*e, codec);
    while (e->State.load(std::memory_order_acquire) != TEntry::kDecoded)
      e->State.wait(TEntry::kDecoding, std::memory_order_acquire);
    bytes_ -= e->Bytes();
    entries_.erase(entries_.begin() + std::ptrdiff_t(i));
    std::erase(unposted_, e);
    if (e->Error) std::rethrow_exception(e->Error);
    out.Write(e->Value.data(), e->Value.size());
    out.SetPosition(0);
    if (spare_.size() < kMaxValues && e->Stored.capacity() <= kLargestSpare && e->Value.capacity() <= kLargestSpare)
      spare_.push_back(e);
    return true;
  }
  return false;
}

void TkvBlobReadAhead::Forget(std::size_t i) {
  const std::shared_ptr<TEntry> e = entries_[i];
  // A job not started leaves it alone; one started reads the codec's cipher until done.
  int waiting = TEntry::kWaiting;
  if (!e->State.compare_exchange_strong(waiting, TEntry::kDropped))
    while (e->State.load(std::memory_order_acquire) == TEntry::kDecoding)
      e->State.wait(TEntry::kDecoding, std::memory_order_acquire);
  bytes_ -= e->Bytes();
  entries_.erase(entries_.begin() + std::ptrdiff_t(i));
  std::erase(unposted_, e);
}

void TkvBlobReadAhead::Drop() {
  while (!entries_.empty()) Forget(entries_.size() - 1);
  unposted_.clear();
  spare_.clear();
  bytes_ = 0;
}

}  // namespace kvt
