// Carry-less range coder of the context model: 32-bit low and range, a byte is shifted out
// while the top byte of low is settled (top 2^24) or the range has fallen below 2^15, in
// which case the range is cut back to the next 2^15 boundary instead of propagating a carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvt::ppmd {

constexpr std::uint32_t kTop = 1u << 24;
constexpr std::uint32_t kBottom = 1u << 15;

class RangeEncoder {
 public:
  explicit RangeEncoder(std::vector<std::uint8_t>& out) : out_(out) {}

  void Encode(std::uint32_t lowCount, std::uint32_t highCount, std::uint32_t scale) {
    range_ /= scale;
    low_ += lowCount * range_;
    range_ *= highCount - lowCount;
    Normalize();
  }
  void EncodeShift(std::uint32_t lowCount, std::uint32_t highCount, unsigned shift) {
    range_ >>= shift;
    low_ += lowCount * range_;
    range_ *= highCount - lowCount;
    Normalize();
  }
  // Four bytes of low, most significant first, end the stream.
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      out_.push_back(static_cast<std::uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }

 private:
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBottom) break;
        range_ = (0u - low_) & (kBottom - 1);
      }
      out_.push_back(static_cast<std::uint8_t>(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }

  std::vector<std::uint8_t>& out_;
  std::uint32_t low_ = 0;
  std::uint32_t range_ = 0xFFFFFFFFu;
};

// Reads only inside [data, data + size); bytes past the end read as 0 and are counted, so
// the caller can tell a stream that needed more bytes than it has.
class RangeDecoder {
 public:
  RangeDecoder(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | NextByte();
  }

  // ~0 when the range cannot be divided (damaged stream); callers see a count past the scale.
  std::uint32_t GetCount(std::uint32_t scale) {
    range_ /= scale;
    if (range_ == 0) return ~0u;
    return (code_ - low_) / range_;
  }
  std::uint32_t GetCountShift(unsigned shift) {
    range_ >>= shift;
    if (range_ == 0) return ~0u;
    return (code_ - low_) / range_;
  }
  void Remove(std::uint32_t lowCount, std::uint32_t highCount) {
    low_ += range_ * lowCount;
    range_ *= highCount - lowCount;
    if (range_ == 0) {  // only a damaged stream gets here; normalising would never end
      damaged_ = true;
      return;
    }
    Normalize();
  }
  std::size_t Position() const { return pos_; }
  bool Overrun() const { return pos_ > size_; }
  bool Damaged() const { return damaged_; }

 private:
  std::uint8_t NextByte() {
    const std::uint8_t b = pos_ < size_ ? data_[pos_] : 0;
    ++pos_;
    return b;
  }
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBottom) break;
        range_ = (0u - low_) & (kBottom - 1);
      }
      code_ = (code_ << 8) | NextByte();
      range_ <<= 8;
      low_ <<= 8;
    }
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool damaged_ = false;
  std::uint32_t low_ = 0;
  std::uint32_t code_ = 0;
  std::uint32_t range_ = 0xFFFFFFFFu;
};

}  // namespace kvt::ppmd
