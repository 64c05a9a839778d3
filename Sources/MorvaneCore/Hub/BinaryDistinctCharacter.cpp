/*
 * Converts a character between UTF-8 text and its stored UTF-16 units, and formats it for
 * debugging.
 */
#include "MorvaneCore/Hub/BinaryDistinctCharacter.h"

#include <cstdio>

#include "MorvaneCore/Hub/Utf16.h"

namespace morvane {

BinaryDistinctCharacter::BinaryDistinctCharacter(std::string_view text)
    : bytes_(Utf16::fromUtf8(text)) {}

std::string BinaryDistinctCharacter::string() const {
  return Utf16::toUtf8(bytes_);
}

std::string BinaryDistinctCharacter::description() const {
  std::string units;
  for (char16_t unit : bytes_) {
    char formatted[16];
    // Each unit is printed quoted, in uppercase hex of at least two digits: 0x41 becomes "0x41"
    // and 0x20AC becomes "0x20AC"; the 16-byte buffer fits the widest, "0xFFFF".
    std::snprintf(formatted, sizeof formatted, "\"0x%02X\"", static_cast<unsigned>(unit));
    // Separators go only between units, so a single unit has none.
    units += (units.empty() ? "" : ", ") + std::string(formatted);
  }
  return "BinaryDistinctCharacter('" + string() + "', bytes: [" + units + "])";
}

}  // namespace morvane
