#include "platform/LargeBuffer.h"

#include <sys/mman.h>

namespace platform {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

bool LargeBuffer::Allocate(std::size_t bytes, bool hugePages) {
  Release();
  if (bytes == 0) return false;
  // Whole huge pages, so the last one can be backed as well.
  const std::size_t size = hugePages ? (bytes + kHugePage - 1) & ~(kHugePage - 1) : bytes;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  // Only advice: where the system has no huge pages to give, small ones serve.
  if (hugePages) ::madvise(p, size, MADV_HUGEPAGE);
  data_ = static_cast<std::uint8_t*>(p);
  size_ = size;
  return true;
}

void LargeBuffer::Release() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace platform
