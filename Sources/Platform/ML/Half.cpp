#include "Platform/ML/Half.h"

#include <bit>
#include <cstring>

namespace platform::ml {
namespace {

// Rounds a binary float with `MantBits` stored mantissa bits and an exponent bias `Bias` to
// binary16, ties to even. Rounding carries may roll into the exponent, up to infinity.
template <int MantBits, int Bias, class Bits>
std::uint16_t roundToHalf(Bits bits, int exponentBits) {
  const int totalBits = static_cast<int>(sizeof(Bits) * 8);
  const auto sign = static_cast<std::uint16_t>((bits >> (totalBits - 16)) & 0x8000u);
  const int exponentMax = (1 << exponentBits) - 1;
  const int exponent = static_cast<int>((bits >> MantBits) & static_cast<Bits>(exponentMax));
  const Bits mantissa = bits & ((Bits(1) << MantBits) - 1);

  if (exponent == exponentMax) {
    if (mantissa == 0) return sign | 0x7C00u;
    // Keep the top payload bits and force a quiet NaN so the payload never becomes zero.
    return static_cast<std::uint16_t>(sign | 0x7E00u | ((mantissa >> (MantBits - 10)) & 0x3FFu));
  }
  if (exponent == 0) return sign;  // zero, or a subnormal far below the half's range

  const int unbiased = exponent - Bias;
  if (unbiased > 15) return sign | 0x7C00u;

  Bits significand = mantissa;
  int shift = MantBits - 10;
  std::uint32_t halfExponent = static_cast<std::uint32_t>(unbiased + 15);
  if (unbiased < -14) {
    significand |= Bits(1) << MantBits;
    shift += -14 - unbiased;
    halfExponent = 0;
    if (shift > MantBits + 1) return sign;
  }
  Bits kept = significand >> shift;
  const Bits rest = significand & ((Bits(1) << shift) - 1);
  const Bits halfway = Bits(1) << (shift - 1);
  if (rest > halfway || (rest == halfway && (kept & 1))) ++kept;
  return static_cast<std::uint16_t>(sign |
                                    ((halfExponent << 10) + static_cast<std::uint32_t>(kept)));
}

}  // namespace

std::uint16_t floatToHalfBits(float value) {
  return roundToHalf<23, 127>(std::bit_cast<std::uint32_t>(value), 8);
}

std::uint16_t doubleToHalfBits(double value) {
  return roundToHalf<52, 1023>(std::bit_cast<std::uint64_t>(value), 11);
}

float halfBitsToFloat(std::uint16_t bits) {
  const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000u) << 16;
  const std::uint32_t exponent = (bits >> 10) & 0x1Fu;
  std::uint32_t mantissa = bits & 0x3FFu;
  std::uint32_t out;
  if (exponent == 0x1F) {
    out = sign | 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {
    out = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    out = sign;
  } else {
    // Subnormal half: normalise into a float.
    int e = -1;
    do {
      mantissa <<= 1;
      ++e;
    } while ((mantissa & 0x400u) == 0);
    out = sign | (static_cast<std::uint32_t>(112 - e) << 23) | ((mantissa & 0x3FFu) << 13);
  }
  return std::bit_cast<float>(out);
}

}  // namespace platform::ml
