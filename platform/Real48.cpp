/*
 * Converts between the 6-byte Real48 and double by moving bits, without arithmetic on the values.
 * Widening is exact, while narrowing drops 13 fraction bits and so has to round.
 */
#include "platform/Real48.h"

#include <bit>
#include <cmath>

#include "platform/Exception.h"

namespace platform {

double Real48ToDouble(const std::uint8_t* r) {
  const unsigned e = r[0];
  if (e == 0) return 0.0;
  const std::uint64_t f = std::uint64_t(r[1]) | std::uint64_t(r[2]) << 8 | std::uint64_t(r[3]) << 16 |
                          std::uint64_t(r[4]) << 24 | std::uint64_t(r[5] & 0x7F) << 32;
  const std::uint64_t sign = (r[5] & 0x80) ? 1 : 0;
  // Every Real48 is a normal double: exponent e-129 lies in [-128, 126].
  const std::uint64_t bits = sign << 63 | std::uint64_t(e - 129 + 1023) << 52 | f << 13;
  return std::bit_cast<double>(bits);
}

void DoubleToReal48(double v, std::uint8_t* out) {
  // Cleared first, so the early returns below leave a valid 0.
  for (int i = 0; i < 6; ++i) out[i] = 0;
  if (std::isnan(v) || std::isinf(v)) throw EOverflow("Floating point overflow");
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  const std::uint64_t sign = bits >> 63;
  const int biased = int((bits >> 52) & 0x7FF);
  if (biased == 0) return;  // zero or subnormal: far below what Real48 holds
  std::uint64_t frac = bits & ((std::uint64_t(1) << 52) - 1);
  int exponent = biased - 1023;

  const std::uint64_t dropped = frac & 0x1FFF;
  frac >>= 13;
  if (dropped > 0x1000 || (dropped == 0x1000 && (frac & 1))) {
    ++frac;
    // An all-ones fraction rounded up carries out of its 39 bits: the result is the next power of
    // two.
    if (frac >> 39) {
      frac = 0;
      ++exponent;
    }
  }
  const int e = exponent + 129;
  if (e > 255) throw EOverflow("Floating point overflow");
  if (e < 1) return;  // underflow to 0
  out[0] = std::uint8_t(e);
  for (int i = 0; i < 5; ++i) out[1 + i] = std::uint8_t(frac >> (8 * i));
  // The fraction leaves bit 7 free for the sign: -1.5 has e = 129 and fraction 2^38, giving bytes
  // 81 00 00 00 00 C0.
  out[5] = std::uint8_t((out[5] & 0x7F) | (sign << 7));
}

}  // namespace platform
