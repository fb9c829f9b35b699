/*
 * Keeps a file's bytes in a vector with one position that Read, Write and Seek share. Only
 * creation is possible, and both Open and Close discard the contents, so the bytes last only until
 * the file is closed or created again.
 */
#include "container/files/MemoryFile.h"

#include <cstring>

namespace ksfs {

void TMemoryFile::Open(bool create) {
  if (!create) throw Exception("TMemoryFile.Open - File cannot be open, only creation is available.");
  data_.clear();
  position_ = 0;
}

void TMemoryFile::Close() {
  data_.clear();
  data_.shrink_to_fit();
  position_ = 0;
}

void TMemoryFile::SetSize(std::int64_t size) {
  if (size < 0) size = 0;
  data_.resize(std::size_t(size));
  if (position_ > size) position_ = size;
}

std::int32_t TMemoryFile::Read(void* buffer, std::int32_t count) {
  if (count <= 0 || position_ >= GetSize()) return 0;
  // With size 10 and position 8, a request for 5 bytes gets 2.
  const std::int64_t n = std::min<std::int64_t>(count, GetSize() - position_);
  std::memcpy(buffer, data_.data() + position_, std::size_t(n));
  position_ += n;
  return std::int32_t(n);
}

std::int32_t TMemoryFile::Write(const void* buffer, std::int32_t count) {
  if (count <= 0 || position_ < 0) return 0;
  const std::int64_t end = position_ + count;
  // A write beyond the end fills the gap with zeros: size 4, position 10 and count 3 give size 13
  // with bytes 4 to 9 zero.
  if (end > GetSize()) data_.resize(std::size_t(end));
  std::memcpy(data_.data() + position_, buffer, std::size_t(count));
  position_ = end;
  return count;
}

std::int64_t TMemoryFile::Seek(std::int64_t offset, int origin) {
  const std::int64_t base = origin == soFromCurrent ? position_ : origin == soFromEnd ? GetSize() : 0;
  position_ = base + offset;
  return position_;
}

}  // namespace ksfs
