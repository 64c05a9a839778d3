#include "MorvaneCore/Tokenizers/Normalizers/PrecompiledNormalizer.h"

#include <algorithm>

#include "MorvaneCore/Tokenizers/UnicodeScalars.h"
#include "Platform/Text/Graphemes.h"
#include "Platform/Text/Unicode.h"
#include "Platform/Text/Utf8.h"

namespace morvane {

namespace text = platform::text;

namespace {

bool isRemoved(char32_t c) {
  return (c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F ||
         c == 0x8F || c == 0x9F;
}

bool becomesSpace(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x1680 ||
         (c >= 0x200B && c <= 0x200F) || c == 0x2028 || c == 0x2029 || c == 0x2581 || c == 0xFEFF ||
         c == 0xFFFD;
}

constexpr std::string_view fullwidthTilde = "\xEF\xBD\x9E";

// A character followed by marks composes only when the whole is the canonical decomposition of one
// character ("a" U+0301 gives U+00E1); otherwise each scalar is normalised on its own, so "u"
// U+0308 U+0301 composes but U+00FC U+0301 stays as it is.
bool composesWhole(std::string_view cluster) {
  if (!text::isNormalized(cluster, text::NormalizationForm::nfd)) return false;
  return text::scalarCount(text::normalize(cluster, text::NormalizationForm::nfc)) == 1;
}

std::string nfkc(std::string_view source) {
  // Below U+0300 every scalar is a cluster of its own.
  if (std::all_of(source.begin(), source.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0xCC; })) {
    return text::normalize(source, text::NormalizationForm::nfkc);
  }
  std::string out;
  std::size_t normalFrom = 0;
  const std::vector<std::size_t> boundaries = text::graphemeBoundaries(source);
  for (std::size_t k = 1; k < boundaries.size(); ++k) {
    const std::string_view cluster =
        source.substr(boundaries[k - 1], boundaries[k] - boundaries[k - 1]);
    if (text::scalarCount(cluster) < 2 || composesWhole(cluster)) continue;
    out += text::normalize(source.substr(normalFrom, boundaries[k - 1] - normalFrom),
                           text::NormalizationForm::nfkc);
    for (const Scalar& scalar : scalarsOf(cluster))
      out += text::normalize(scalar.text, text::NormalizationForm::nfkc);
    normalFrom = boundaries[k];
  }
  out += text::normalize(source.substr(normalFrom), text::NormalizationForm::nfkc);
  return out;
}

}  // namespace

std::string PrecompiledNormalizer::normalize(std::string_view source) const {
  std::string rewritten;
  rewritten.reserve(source.size());
  for (const Scalar& scalar : scalarsOf(source)) {
    if (isRemoved(scalar.value)) continue;
    if (becomesSpace(scalar.value)) {
      rewritten.push_back(' ');
    } else {
      rewritten.append(scalar.text);
    }
  }
  if (rewritten.find(fullwidthTilde) == std::string::npos) return nfkc(rewritten);

  // NFKC would turn the fullwidth tilde into "~"; normalise the pieces between tildes on their own.
  std::string out;
  std::size_t position = 0;
  while (position <= rewritten.size()) {
    std::size_t next = rewritten.find(fullwidthTilde, position);
    if (next == std::string::npos) next = rewritten.size();
    if (next > position) {
      if (!out.empty()) out.append(fullwidthTilde);
      out.append(nfkc(std::string_view(rewritten).substr(position, next - position)));
    }
    position = next + fullwidthTilde.size();
  }
  return out;
}

}  // namespace morvane
