/*
 * Keeps a part's bytes in a vector, with one position shared by Read, Write and Seek. Creation
 * empties it, and SetSize and Write fill any bytes they add with zeros.
 */
#include "container/parts/KSFSMemoryFile.h"

#include <algorithm>
#include <cstring>

#include "container/KSFSError.h"

namespace ksfs {

bool TKSFSMemoryFile::Open(bool create) {
  if (!create)
    throw EKSFSError("TKSFSMemoryFile.Open - File cannot be open, only creation is available.");
  data_.clear();
  position_ = 0;
  return true;
}

// Shrinking pulls the position back to the new end; growing leaves it alone.
void TKSFSMemoryFile::SetSize(std::int64_t size) {
  if (size < 0) size = 0;
  data_.resize(static_cast<std::size_t>(size), 0);
  if (position_ > size) position_ = size;
}

std::int64_t TKSFSMemoryFile::Read(void* buffer, std::int64_t count) {
  const auto size = static_cast<std::int64_t>(data_.size());
  if (count <= 0 || position_ >= size) return 0;
  const std::int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

// A target before the start is ignored and the old position returned; one past the end is kept.
std::int64_t TKSFSMemoryFile::Seek(TSeekOrigin origin, std::int64_t offset) {
  std::int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = position_;
  if (origin == TSeekOrigin::soEnd) base = static_cast<std::int64_t>(data_.size());
  if (base + offset >= 0) position_ = base + offset;
  return position_;
}

std::int64_t TKSFSMemoryFile::Write(const void* buffer, std::int64_t count) {
  if (ReadOnly() || count <= 0) return 0;
  const std::int64_t end = position_ + count;
  // With 10 bytes held and position 15, writing 5 grows the data to 20 and leaves bytes 10 to 14
  // zero.
  if (end > static_cast<std::int64_t>(data_.size())) data_.resize(static_cast<std::size_t>(end), 0);
  std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ = end;
  return count;
}

}  // namespace ksfs
