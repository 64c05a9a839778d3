#include "Views/Rules/Color.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace quibrant {
namespace {

// Length in bytes of the white space or line break that starts `text`, or 0: the Unicode white
// space and newline characters that the hexadecimal scanner skips before a number.
size_t leadingSpaceLength(std::string_view text) {
  static constexpr std::string_view spaces[] = {" ",
                                                "\t",
                                                "\n",
                                                "\v",
                                                "\f",
                                                "\r",
                                                "\xC2\x85",
                                                "\xC2\xA0",
                                                "\xE1\x9A\x80",
                                                "\xE2\x80\x80",
                                                "\xE2\x80\x81",
                                                "\xE2\x80\x82",
                                                "\xE2\x80\x83",
                                                "\xE2\x80\x84",
                                                "\xE2\x80\x85",
                                                "\xE2\x80\x86",
                                                "\xE2\x80\x87",
                                                "\xE2\x80\x88",
                                                "\xE2\x80\x89",
                                                "\xE2\x80\x8A",
                                                "\xE2\x80\xA8",
                                                "\xE2\x80\xA9",
                                                "\xE2\x80\xAF",
                                                "\xE2\x81\x9F",
                                                "\xE3\x80\x80"};
  for (std::string_view space : spaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hexadecimal number read the way the text scanner reads one: white space skipped, an optional
// 0x prefix, digits up to the first other character; no digits give 0, too many the largest value.
uint64_t scanHex(std::string_view text) {
  while (size_t length = leadingSpaceLength(text)) text.remove_prefix(length);
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
      hexDigitValue(text[2]) >= 0) {
    text.remove_prefix(2);
  }
  uint64_t value = 0;
  bool overflowed = false;
  for (char c : text) {
    int digit = hexDigitValue(c);
    if (digit < 0) break;
    if (value > (std::numeric_limits<uint64_t>::max() >> 4)) overflowed = true;
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  return overflowed ? std::numeric_limits<uint64_t>::max() : value;
}

// A component times 255, truncated; components outside 0...1 (and NaN) are held to the range so
// that the text always has two digits per channel.
int channelByte(double component) {
  if (!(component > 0)) return 0;
  if (component >= 1) return 255;
  return static_cast<int>(component * 255);
}

}  // namespace

Color::Color(std::string_view hex) {
  while (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  while (!hex.empty() && hex.back() == '#') hex.remove_suffix(1);
  uint64_t value = scanHex(hex);
  red = static_cast<double>((value >> 16) & 0xFF) / 255;
  green = static_cast<double>((value >> 8) & 0xFF) / 255;
  blue = static_cast<double>(value & 0xFF) / 255;
  opacity = 1;
}

std::string Color::toHex() const {
  return fmt::format("#{:02X}{:02X}{:02X}", channelByte(red), channelByte(green),
                     channelByte(blue));
}

const Color& Color::brandRose() {
  static const Color color("#D81B60");
  return color;
}

}  // namespace quibrant
