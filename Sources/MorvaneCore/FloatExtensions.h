// Rounding of 32-bit floats to a number of decimal places.
#pragma once

#include <cmath>

namespace morvane {

// x rounded to `places` decimals (halves away from zero), all in 32-bit arithmetic; a negative
// count rounds to tens, hundreds and so on.
inline float rounded(float x, int places) {
  float factor = std::pow(10.0f, static_cast<float>(places));
  return std::round(x * factor) / factor;
}

}  // namespace morvane
