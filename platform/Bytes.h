// The one place where on-disk bytes are read and written: little-endian integers,
// IEEE doubles, short strings in fixed slots and bounds-checked cursors over buffers.
// Every file format of both engines goes through these helpers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "platform/Exception.h"

namespace platform {

static_assert(std::endian::native == std::endian::little,
              "the on-disk formats are little-endian; a big-endian host needs byte swaps here");

// Text inside the engines: Windows-1252 bytes, converted to UTF-8 only at the edges.
using AnsiString = std::string;

using Bytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

template <typename T>
inline T LoadLE(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void StoreLE(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

inline std::uint8_t LoadU8(const void* p) { return *static_cast<const std::uint8_t*>(p); }
inline std::uint16_t LoadU16(const void* p) { return LoadLE<std::uint16_t>(p); }
inline std::int16_t LoadI16(const void* p) { return LoadLE<std::int16_t>(p); }
inline std::uint32_t LoadU32(const void* p) { return LoadLE<std::uint32_t>(p); }
inline std::int32_t LoadI32(const void* p) { return LoadLE<std::int32_t>(p); }
inline std::uint64_t LoadU64(const void* p) { return LoadLE<std::uint64_t>(p); }
inline std::int64_t LoadI64(const void* p) { return LoadLE<std::int64_t>(p); }
inline double LoadF64(const void* p) { return LoadLE<double>(p); }

inline void StoreU8(void* p, std::uint8_t v) { *static_cast<std::uint8_t*>(p) = v; }
inline void StoreU16(void* p, std::uint16_t v) { StoreLE(p, v); }
inline void StoreI16(void* p, std::int16_t v) { StoreLE(p, v); }
inline void StoreU32(void* p, std::uint32_t v) { StoreLE(p, v); }
inline void StoreI32(void* p, std::int32_t v) { StoreLE(p, v); }
inline void StoreU64(void* p, std::uint64_t v) { StoreLE(p, v); }
inline void StoreI64(void* p, std::int64_t v) { StoreLE(p, v); }
inline void StoreF64(void* p, double v) { StoreLE(p, v); }

// Short string: a length byte and up to slotSize-1 single-byte characters in a slot of
// slotSize bytes. A length byte larger than the slot allows is clamped to the slot, so a
// damaged length never reads outside it.
inline AnsiString LoadShortString(const void* slot, std::size_t slotSize) {
  if (slotSize == 0) return {};
  const auto* b = static_cast<const std::uint8_t*>(slot);
  std::size_t n = b[0];
  if (n > slotSize - 1) n = slotSize - 1;
  return AnsiString(reinterpret_cast<const char*>(b + 1), n);
}

// Writes s cut to what the slot (and the length byte) can hold; the rest of the slot is zero.
inline void StoreShortString(void* slot, std::size_t slotSize, std::string_view s) {
  if (slotSize == 0) return;
  auto* b = static_cast<std::uint8_t*>(slot);
  std::size_t n = s.size();
  if (n > slotSize - 1) n = slotSize - 1;
  if (n > 255) n = 255;
  std::memset(b, 0, slotSize);
  b[0] = static_cast<std::uint8_t>(n);
  std::memcpy(b + 1, s.data(), n);
}

// A zero-terminated string in a fixed slot (no terminator when the slot is full).
inline AnsiString LoadZString(const void* slot, std::size_t slotSize) {
  const auto* c = static_cast<const char*>(slot);
  std::size_t n = 0;
  while (n < slotSize && c[n] != 0) ++n;
  return AnsiString(c, n);
}
inline void StoreZString(void* slot, std::size_t slotSize, std::string_view s) {
  auto* c = static_cast<char*>(slot);
  std::size_t n = s.size() < slotSize ? s.size() : slotSize;
  std::memset(c, 0, slotSize);
  std::memcpy(c, s.data(), n);
}

// Raised by ByteReader when a parser asks for bytes the buffer does not have. Engines catch
// it at their format boundary and report their own error for a damaged file.
class ETruncated : public Exception {
 public:
  using Exception::Exception;
};

// Bounds-checked sequential reader over outside bytes.
class ByteReader {
 public:
  explicit ByteReader(Bytes data) : data_(data) {}
  ByteReader(const void* p, std::size_t n) : data_(static_cast<const std::uint8_t*>(p), n) {}

  std::size_t Position() const { return pos_; }
  std::size_t Remaining() const { return data_.size() - pos_; }
  bool Has(std::size_t n) const { return n <= Remaining(); }
  void Seek(std::size_t pos) {
    if (pos > data_.size()) throw ETruncated("read past the end of the data");
    pos_ = pos;
  }
  void Skip(std::size_t n) { Seek(Need(n) + n); }

  std::uint8_t U8() { return LoadU8(data_.data() + Advance(1)); }
  std::uint16_t U16() { return LoadU16(data_.data() + Advance(2)); }
  std::int16_t I16() { return LoadI16(data_.data() + Advance(2)); }
  std::uint32_t U32() { return LoadU32(data_.data() + Advance(4)); }
  std::int32_t I32() { return LoadI32(data_.data() + Advance(4)); }
  std::uint64_t U64() { return LoadU64(data_.data() + Advance(8)); }
  std::int64_t I64() { return LoadI64(data_.data() + Advance(8)); }
  double F64() { return LoadF64(data_.data() + Advance(8)); }
  AnsiString ShortString(std::size_t slotSize) {
    return LoadShortString(data_.data() + Advance(slotSize), slotSize);
  }
  Bytes Take(std::size_t n) { return data_.subspan(Advance(n), n); }

 private:
  std::size_t Need(std::size_t n) const {
    if (!Has(n)) throw ETruncated("read past the end of the data");
    return pos_;
  }
  std::size_t Advance(std::size_t n) {
    std::size_t at = Need(n);
    pos_ += n;
    return at;
  }

  Bytes data_;
  std::size_t pos_ = 0;
};

// Appending writer for building records and headers.
class ByteWriter {
 public:
  explicit ByteWriter(std::string& out) : out_(out) {}
  void U8(std::uint8_t v) { Put(&v, 1); }
  void U16(std::uint16_t v) { Put(&v, 2); }
  void I16(std::int16_t v) { Put(&v, 2); }
  void U32(std::uint32_t v) { Put(&v, 4); }
  void I32(std::int32_t v) { Put(&v, 4); }
  void U64(std::uint64_t v) { Put(&v, 8); }
  void I64(std::int64_t v) { Put(&v, 8); }
  void F64(double v) { Put(&v, 8); }
  void ShortString(std::size_t slotSize, std::string_view s) {
    std::size_t at = out_.size();
    out_.resize(at + slotSize);
    StoreShortString(out_.data() + at, slotSize, s);
  }
  void Zeros(std::size_t n) { out_.append(n, '\0'); }
  void Put(const void* p, std::size_t n) { out_.append(static_cast<const char*>(p), n); }

 private:
  std::string& out_;
};

}  // namespace platform
