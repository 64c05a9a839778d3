/*
 * Turns parsed JSON numbers into Config values: whole numbers within the signed 64-bit range
 * become integers, the rest floating-point.
 */
#include "MorvaneCore/Hub/ConfigNumber.h"

#include <cmath>
#include <limits>

namespace morvane {
Config ConfigNumber::fromUnsigned(uint64_t number) {
  if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return Config(static_cast<int64_t>(number));
  }
  return Config(static_cast<float>(number));
}

Config ConfigNumber::fromDouble(double number) {
  // 2^63 is exact in a double, so the strict upper bound keeps the cast defined; a value of
  // exactly 2^63 stays a double.
  constexpr double twoTo63 = 0x1.0p63;
  if (std::isfinite(number) && std::trunc(number) == number && number >= -twoTo63 &&
      number < twoTo63) {
    return Config(static_cast<int64_t>(number));
  }
  return Config(number);
}

}  // namespace morvane
