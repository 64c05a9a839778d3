/*
 * Cleans outside text for display. shownText walks it scalar by scalar through the UTF-8 decoder,
 * folding line ends and dropping controls while counting the characters kept. withoutUserInfo
 * strips credentials from an address by plain string search.
 */
#include "Platform/Translation/ShownText.h"

#include <algorithm>

#include "Platform/Text/Utf8.h"

namespace platform::translation {

std::string shownText(std::string_view text, const ShownTextOptions& options) {
  std::string shown;
  std::size_t characters = 0;
  for (std::size_t offset = 0; offset < text.size();) {
    const auto decoded = text::decodeScalar(text, offset);
    offset += decoded.length;
    char32_t scalar = decoded.scalar;
    if (scalar == U'\r') {
      // For CR LF the CR is skipped and the LF is handled on the next step; a lone CR becomes LF.
      if (offset < text.size() && text[offset] == '\n') continue;  // the LF follows
      scalar = U'\n';
    }
    if (scalar == U'\n' && !options.keepsLineBreaks) scalar = U' ';
    if (scalar == U'\t') scalar = U' ';
    const bool control = scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F);
    if (control && scalar != U'\n') continue;
    // Only a character beyond the limit triggers the cut: with maxCharacters 3, "abcd" gives
    // "abc…" but "abc" stays whole.
    if (characters == options.maxCharacters) {
      shown += "…";
      break;
    }
    text::appendUtf8(shown, scalar);
    ++characters;
  }
  return shown;
}

std::string withoutUserInfo(std::string_view address) {
  // The scheme's "://" only where it comes before any path, query or fragment.
  const std::size_t separator = address.find("://");
  const bool hasScheme =
      separator != std::string_view::npos && separator < address.find_first_of("/?#");
  const std::size_t start = hasScheme ? separator + 3 : 0;
  const std::size_t end = std::min(address.find_first_of("/?#", start), address.size());
  const std::size_t at = address.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  return std::string(address.substr(0, start)) + std::string(address.substr(start + at + 1));
}

}  // namespace platform::translation
