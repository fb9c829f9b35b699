// A large private memory area straight from the system, optionally backed by huge pages.
// Huge pages cut the address-translation misses of a workload that jumps around a big
// heap, at the price of committing (and zeroing) memory two megabytes at a time, so they
// pay only where most of the area gets touched.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class LargeBuffer {
 public:
  LargeBuffer() = default;
  ~LargeBuffer() { Release(); }
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  // Replaces the area with a fresh one of at least `bytes` bytes (contents undefined).
  // False, and no area, when the system refuses.
  bool Allocate(std::size_t bytes, bool hugePages);
  void Release();

  std::uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace platform
