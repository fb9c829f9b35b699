/*
 * Whole-content reads and writes are composed from the virtual calls, and the memory stream keeps
 * one cursor that reading, writing and seeking share.
 */
#include "platform/Stream.h"

#include <algorithm>
#include <cstring>

namespace platform {

std::string TStream::ReadAll() {
  const std::int64_t size = Size();
  std::string out(std::size_t(size > 0 ? size : 0), '\0');
  SetPosition(0);
  // A short read trims the buffer, so the result holds only the bytes that Read delivered.
  out.resize(Read(out.data(), out.size()));
  return out;
}

void TStream::WriteAll(std::string_view bytes) {
  SetPosition(0);
  SetSize(0);
  Write(bytes.data(), bytes.size());
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
  if (pos_ >= data_.size()) return 0;
  const std::size_t n = std::min(count, data_.size() - pos_);
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return 0;
  // Seek may leave the cursor past the end, and the gap is zero-filled here: writing 2 bytes at
  // position 5 of a 3-byte stream gives 7 bytes, with zeros at 3 and 4.
  if (pos_ + count > data_.size()) data_.resize(pos_ + count);
  std::memcpy(data_.data() + pos_, buffer, count);
  pos_ += count;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = origin == TSeekOrigin::Beginning ? 0
                      : origin == TSeekOrigin::Current ? std::int64_t(pos_)
                                                       : std::int64_t(data_.size());
  std::int64_t p = base + offset;
  if (p < 0) p = 0;
  pos_ = std::size_t(p);
  return p;
}

void TMemoryStream::SetSize(std::int64_t size) {
  data_.resize(std::size_t(size > 0 ? size : 0));
  if (pos_ > data_.size()) pos_ = data_.size();
}

}  // namespace platform
