#include "MorvaneCore/Tokenizers/Normalizers/PrecompiledNormalizer.h"

#include "MorvaneCore/Tokenizers/UnicodeScalars.h"
#include "Platform/Text/Unicode.h"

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
  if (rewritten.find(fullwidthTilde) == std::string::npos)
    return text::normalize(rewritten, text::NormalizationForm::nfkc);

  // NFKC would turn the fullwidth tilde into "~"; normalise the pieces between tildes on their own.
  std::string out;
  std::size_t position = 0;
  while (position <= rewritten.size()) {
    std::size_t next = rewritten.find(fullwidthTilde, position);
    if (next == std::string::npos) next = rewritten.size();
    if (next > position) {
      if (!out.empty()) out.append(fullwidthTilde);
      out.append(text::normalize(std::string_view(rewritten).substr(position, next - position),
                                 text::NormalizationForm::nfkc));
    }
    position = next + fullwidthTilde.size();
  }
  return out;
}

}  // namespace morvane
