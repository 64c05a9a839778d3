/*
 * Classifies and trims blanks by decoding UTF-8 one scalar at a time.
 */
#include "Telvari/Utilities/TextTrimming.h"

#include "Platform/Text/Unicode.h"
#include "Platform/Text/Utf8.h"

namespace telvari {

bool isBlank(char32_t scalar) {
  return scalar == U'\t' ||
         platform::text::generalCategory(scalar) == platform::text::GeneralCategory::spaceSeparator;
}

bool beginsWithBlank(std::string_view text) {
  return !text.empty() && isBlank(platform::text::decodeScalar(text, 0).scalar);
}

std::string trimmingBlanks(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const auto decoded = platform::text::decodeScalar(text, begin);
    if (!isBlank(decoded.scalar)) break;
    begin += decoded.length;
  }
  // end starts at begin, so all-blank text gives an empty string. It moves past each non-blank
  // scalar, which leaves trailing blanks outside.
  size_t end = begin;
  for (size_t offset = begin; offset < text.size();) {
    const auto decoded = platform::text::decodeScalar(text, offset);
    offset += decoded.length;
    if (!isBlank(decoded.scalar)) end = offset;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace telvari
