#include "MorvaneCore/Hub/ConfigNumber.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace morvane {
namespace {

float nearestFloat(double number) {
  if (std::fabs(number) <= FLT_MAX || std::isnan(number)) return static_cast<float>(number);
  // Halfway between FLT_MAX and the next power of two still rounds down to FLT_MAX.
  constexpr double halfway = 0x1.ffffffp127;
  float magnitude = std::fabs(number) < halfway ? FLT_MAX : std::numeric_limits<float>::infinity();
  return std::copysign(magnitude, static_cast<float>(number > 0 ? 1 : -1));
}

}  // namespace

Config ConfigNumber::fromUnsigned(uint64_t number) {
  if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return Config(static_cast<int64_t>(number));
  }
  return Config(static_cast<float>(number));
}

Config ConfigNumber::fromDouble(double number) {
  constexpr double twoTo63 = 0x1.0p63;
  if (std::isfinite(number) && std::trunc(number) == number && number >= -twoTo63 &&
      number < twoTo63) {
    return Config(static_cast<int64_t>(number));
  }
  return Config(nearestFloat(number));
}

}  // namespace morvane
