// printf-style texts of single numbers for the engine's log lines and reports.
#pragma once

#include <string>

namespace telvari {

// `value` formatted by a C format with one floating-point conversion, such as "%.2f"; every NaN
// prints as "nan", whatever its sign bit.
std::string formatNumber(const char* format, double value);

}  // namespace telvari
