// Real48: the 6-byte floating-point format of the flat tables' "Real" fields.
// Byte 0 biased exponent e (0 means the value 0); bytes 1-5 a 39-bit fraction, least
// significant byte first; bit 7 of byte 5 the sign. Value = (-1)^s * 2^(e-129) * (1 + f/2^39).
#pragma once

#include <array>
#include <cstdint>

namespace platform {

using Real48 = std::array<std::uint8_t, 6>;

double Real48ToDouble(const std::uint8_t* r);
inline double Real48ToDouble(const Real48& r) { return Real48ToDouble(r.data()); }

// Rounds the 52-bit double fraction to 39 bits, to nearest with ties to even. Values too
// small for the format become 0; too large, infinite or NaN raise EOverflow.
void DoubleToReal48(double v, std::uint8_t* out);
inline Real48 DoubleToReal48(double v) {
  Real48 r{};
  DoubleToReal48(v, r.data());
  return r;
}

}  // namespace platform
