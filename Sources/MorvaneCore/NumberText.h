// The texts that descriptions and log lines show for floating-point numbers.
#pragma once

#include <string>

namespace morvane {

// Shortest text that reads back as the same value: whole numbers keep ".0" ("1.0"), very small or
// very large magnitudes switch to an exponent ("1e-05", "1.5e+20"); NaN is "nan", infinities
// "inf" and "-inf".
class NumberText {
 public:
  static std::string describe(float value);
  static std::string describe(double value);
  // `value` through a C format with one floating-point conversion, such as "%.2f"; every NaN
  // prints as "nan", whatever its sign bit.
  static std::string formatted(const char* format, double value);
};

}  // namespace morvane
