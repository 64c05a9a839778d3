#include "MorvaneCore/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace morvane {
namespace {

// Significant digits d1 d2 ... dn and the exponent e such that the value is 0.d1d2...dn × 10^e.
struct Digits {
  std::string digits;
  int exponent = 0;
};

template <class T>
Digits shortestDigits(T magnitude) {
  char buffer[64];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  (void)error;  // 64 bytes always hold a scientific float or double
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  size_t e = text.find('e');
  Digits result;
  for (char c : text.substr(0, e)) {
    if (c != '.') result.digits.push_back(c);
  }
  result.exponent = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
  while (result.digits.size() > 1 && result.digits.back() == '0') result.digits.pop_back();
  return result;
}

// Built with append throughout: g++ 12 warns falsely (-Wrestrict) on "literal" + std::string.
std::string exponential(const Digits& d) {
  std::string text(1, d.digits[0]);
  if (d.digits.size() > 1) text.append(1, '.').append(d.digits, 1);
  int exponent = d.exponent - 1;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return text.append(suffix);
}

std::string decimal(const Digits& d) {
  int count = static_cast<int>(d.digits.size());
  std::string text;
  if (d.exponent <= 0) {
    return text.append("0.").append(static_cast<size_t>(-d.exponent), '0').append(d.digits);
  }
  if (d.exponent >= count) {
    return text.append(d.digits).append(static_cast<size_t>(d.exponent - count), '0').append(".0");
  }
  auto point = static_cast<size_t>(d.exponent);
  return text.append(d.digits, 0, point).append(1, '.').append(d.digits, point);
}

// Magnitudes above `largest` (where the type stops holding every whole number) are written
// with an exponent, as are those below 0.0001.
template <class T>
std::string describeFloatingPoint(T value, T largest) {
  if (std::isnan(value)) return "nan";
  std::string sign = std::signbit(value) ? "-" : "";
  T magnitude = std::fabs(value);
  if (std::isinf(magnitude)) return sign + "inf";
  if (magnitude == 0) return sign + "0.0";
  Digits d = shortestDigits(magnitude);
  bool useExponent = d.exponent < -3 || magnitude > largest;
  return sign + (useExponent ? exponential(d) : decimal(d));
}

}  // namespace

std::string NumberText::describe(float value) {
  return describeFloatingPoint(value, 0x1.0p24f);
}

std::string NumberText::describe(double value) {
  return describeFloatingPoint(value, 0x1.0p53);
}

std::string NumberText::formatted(const char* format, double value) {
  double printed = std::isnan(value) ? std::fabs(value) : value;
  // Sized by a first pass: "%f" of a large number runs to hundreds of digits.
  int length = std::snprintf(nullptr, 0, format, printed);
  if (length <= 0) return "";
  std::string text(static_cast<size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, format, printed);
  return text;
}

}  // namespace morvane
