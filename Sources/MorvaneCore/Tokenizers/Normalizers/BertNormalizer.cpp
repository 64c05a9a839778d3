/*
 * Produces BERT-style normalised text by running the enabled steps in a fixed order (cleaning,
 * spacing around Chinese characters, accent stripping, then lower-casing), each step reading the
 * previous step's output.
 */
#include "MorvaneCore/Tokenizers/Normalizers/BertNormalizer.h"

#include "MorvaneCore/Tokenizers/UnicodeScalars.h"
#include "Platform/Text/Unicode.h"
#include "Platform/Text/Utf8.h"

namespace morvane {

namespace text = platform::text;

namespace {

// Drops NUL, U+FFFD and control-like characters; every white-space scalar becomes one space.
std::string cleanText(std::string_view source) {
  std::string out;
  out.reserve(source.size());
  for (std::size_t i = 0; i < source.size();) {
    const auto decoded = text::decodeScalar(source, i);
    const char32_t c = decoded.scalar;
    const bool dropped = c == 0 || c == text::replacementCharacter || isBertControl(c);
    // Printable ASCII other than space and DEL is copied byte by byte, and this test comes before
    // the drop test, so such characters are always kept.
    if (c > U' ' && c < 0x7F) {
      out.push_back(source[i]);
    } else if (!dropped) {
      if (text::isWhiteSpace(c)) {
        out.push_back(' ');
      } else {
        out.append(source, i, decoded.length);
      }
    }
    i += decoded.length;
  }
  return out;
}

}  // namespace

std::string BertNormalizer::normalize(std::string_view source) const {
  std::string result(source);
  if (options_.shouldCleanText) result = cleanText(result);
  if (options_.shouldHandleChineseChars) result = spaceChineseCharacters(result);
  if (options_.shouldStripAccents) result = stripAccents(result);
  if (options_.shouldLowercase) result = text::toLower(result);
  return result;
}

}  // namespace morvane
