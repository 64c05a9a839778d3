// A colour as the control panel and the subtitle card store it: the text "#RRGGBB" and back.
#pragma once

#include <string>
#include <string_view>

namespace quibrant {

// Components are sRGB values from 0 to 1; `opacity` likewise.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double opacity = 1;

  Color() = default;
  Color(double red, double green, double blue, double opacity = 1)
      : red(red), green(green), blue(blue), opacity(opacity) {}
  // Reads "#" and six hexadecimal digits. "#" characters are trimmed from both ends, then the rest
  // is read as one hexadecimal number as far as it goes (no digit reads as 0) and only its low 24
  // bits count: "#FFF" is 0x000FFF, not white, and text that is no number is black. Always opaque.
  explicit Color(std::string_view hex);

  // "#" and two upper-case digits per channel, each component times 255 truncated (0.999 gives FE);
  // the opacity is dropped.
  std::string toHex() const;

  // #D81B60, the application's accent.
  static const Color& brandRose();

  friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace quibrant
