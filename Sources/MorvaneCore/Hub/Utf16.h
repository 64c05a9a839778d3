// Conversions between UTF-8 text and UTF-16 code units; ill-formed input becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

class Utf16 {
 public:
  static std::u16string fromUtf8(std::string_view text);
  static std::string toUtf8(std::u16string_view units);
  // The units with every unpaired surrogate replaced by U+FFFD.
  static std::u16string wellFormed(std::u16string_view units);
};

}  // namespace morvane
