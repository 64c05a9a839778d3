/*
 * Prints one double with snprintf into a 64-byte buffer, clearing a NaN's sign bit first.
 */
#include "Telvari/Utilities/NumberFormat.h"

#include <cmath>
#include <cstdio>

namespace telvari {

std::string formatNumber(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, std::isnan(value) ? std::fabs(value) : value);
  return text;
}

}  // namespace telvari
