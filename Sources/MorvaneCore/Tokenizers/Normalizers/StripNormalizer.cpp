/*
 * Trims Unicode white space from either or both ends of the text as configured; with both flags
 * off the text is only copied.
 */
#include "MorvaneCore/Tokenizers/Normalizers/StripNormalizer.h"

#include "MorvaneCore/Tokenizers/UnicodeScalars.h"
#include "Platform/Text/Unicode.h"

namespace morvane {

std::string StripNormalizer::normalize(std::string_view text) const {
  const auto isSpace = [](char32_t scalar) { return platform::text::isWhiteSpace(scalar); };
  if (leftStrip_) text = trimLeading(text, isSpace);
  if (rightStrip_) text = trimTrailing(text, isSpace);
  return std::string(text);
}

}  // namespace morvane
