#include "tables/KvtBlobReadAhead.h"

#include "tables/KvtWorkPool.h"

namespace kvt {

namespace {

// Values go to the pool a few at a time: waking a pool thread costs about as much as
// decoding a short value.
constexpr std::size_t kValuesPerJob = 4;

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

void TkvBlobReadAhead::Add(std::int32_t rank, std::int32_t physRecNo, const TkvBLOBHeader& header,
                           std::vector<std::uint8_t> stored) {
  auto e = std::make_shared<TEntry>();
  e->Rank = rank;
  e->PhysRecNo = physRecNo;
  e->Header = header;
  e->Stored = std::move(stored);
  if (header.ValueSize > 0 && std::size_t(header.ValueSize) <= kMaxBytes) e->Value.reserve(std::size_t(header.ValueSize));
  bytes_ += e->Bytes();
  entries_.push_back(e);
  unposted_.push_back(std::move(e));
  while (entries_.size() > 1 && (entries_.size() > kMaxValues || bytes_ > kMaxBytes)) Forget(0);
}

void TkvBlobReadAhead::Post(const TBlobCodec& codec) {
  for (std::size_t at = 0; at < unposted_.size(); at += kValuesPerJob) {
    std::vector<std::shared_ptr<TEntry>> group(
        unposted_.begin() + std::ptrdiff_t(at),
        unposted_.begin() + std::ptrdiff_t(std::min(unposted_.size(), at + kValuesPerJob)));
    TkvWorkPool::Shared().Post([group = std::move(group), codec] {
      for (const auto& e : group) {
        int waiting = TEntry::kWaiting;
        if (e->State.compare_exchange_strong(waiting, TEntry::kDecoding)) Decode(*e, codec);
      }
    });
  }
  unposted_.clear();
}

bool TkvBlobReadAhead::Take(std::int32_t rank, std::int32_t physRecNo, const TkvBLOBHeader& header,
                            const TBlobCodec& codec, std::vector<std::uint8_t>& value) {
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
    value = std::move(e->Value);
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
  bytes_ = 0;
}

}  // namespace kvt
