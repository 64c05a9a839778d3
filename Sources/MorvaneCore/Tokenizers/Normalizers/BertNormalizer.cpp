#include "MorvaneCore/Tokenizers/Normalizers/BertNormalizer.h"

#include "MorvaneCore/Tokenizers/UnicodeScalars.h"
#include "Platform/Text/Graphemes.h"
#include "Platform/Text/Unicode.h"

namespace morvane {

namespace text = platform::text;

namespace {

// Characters starting with a tab or line break become one space; everything else is kept.
std::string cleanText(std::string_view source) {
  std::string out;
  out.reserve(source.size());
  for (const std::string_view character : text::graphemeClusters(source)) {
    const char32_t first = firstScalar(character);
    if (first == U'\t' || first == U'\n' || first == U'\r') {
      out.push_back(' ');
    } else {
      out.append(character);
    }
  }
  return out;
}

// NFD with the combining diacritical marks block removed.
std::string stripAccents(std::string_view source) {
  const std::string decomposed = text::normalize(source, text::NormalizationForm::nfd);
  std::string out;
  for (const Scalar& scalar : scalarsOf(decomposed)) {
    if (scalar.value < 0x300 || scalar.value > 0x36F) out.append(scalar.text);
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
