// IEEE 754 binary16, converted with round-to-nearest-even in both directions.
#pragma once

#include <cstdint>

namespace platform::ml {

// Bit pattern of the binary16 nearest to `value` (ties to even; NaN stays NaN, overflow gives
// infinity).
std::uint16_t floatToHalfBits(float value);
std::uint16_t doubleToHalfBits(double value);
// The exact float of a binary16 bit pattern (every half is representable as a float).
float halfBitsToFloat(std::uint16_t bits);

// A 16-bit float. Arithmetic is done in float and rounded once, which is exact rounding for
// + - * / because float carries more than twice the half's precision plus two bits.
class Half {
 public:
  constexpr Half() = default;
  explicit Half(float value) : bits_(floatToHalfBits(value)) {}
  explicit Half(double value) : bits_(doubleToHalfBits(value)) {}
  static constexpr Half fromBits(std::uint16_t bits) {
    Half h;
    h.bits_ = bits;
    return h;
  }

  constexpr std::uint16_t bits() const { return bits_; }
  operator float() const { return halfBitsToFloat(bits_); }

  bool isNaN() const { return (bits_ & 0x7C00u) == 0x7C00u && (bits_ & 0x03FFu) != 0; }
  bool isInfinite() const { return (bits_ & 0x7FFFu) == 0x7C00u; }

  static constexpr Half infinity() { return fromBits(0x7C00); }
  static constexpr Half negativeInfinity() { return fromBits(0xFC00); }
  static constexpr Half greatestFiniteMagnitude() { return fromBits(0x7BFF); }

  Half& operator+=(Half other) { return *this = Half(float(*this) + float(other)); }
  Half& operator-=(Half other) { return *this = Half(float(*this) - float(other)); }
  Half& operator*=(Half other) { return *this = Half(float(*this) * float(other)); }
  Half& operator/=(Half other) { return *this = Half(float(*this) / float(other)); }
  Half operator-() const { return fromBits(bits_ ^ 0x8000u); }

 private:
  std::uint16_t bits_ = 0;
};

inline Half operator+(Half a, Half b) {
  return a += b;
}
inline Half operator-(Half a, Half b) {
  return a -= b;
}
inline Half operator*(Half a, Half b) {
  return a *= b;
}
inline Half operator/(Half a, Half b) {
  return a /= b;
}

static_assert(sizeof(Half) == 2);

}  // namespace platform::ml
