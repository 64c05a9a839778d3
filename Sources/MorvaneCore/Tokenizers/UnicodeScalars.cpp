#include "MorvaneCore/Tokenizers/UnicodeScalars.h"

#include "Platform/Text/Unicode.h"
#include "Platform/Text/Utf8.h"

namespace morvane {

namespace text = platform::text;

std::vector<Scalar> scalarsOf(std::string_view source) {
  std::vector<Scalar> scalars;
  scalars.reserve(source.size());
  for (std::size_t i = 0; i < source.size();) {
    const auto decoded = text::decodeScalar(source, i);
    scalars.push_back({decoded.scalar, source.substr(i, decoded.length)});
    i += decoded.length;
  }
  return scalars;
}

std::string_view trimLeading(std::string_view source,
                             const std::function<bool(char32_t)>& predicate) {
  std::size_t i = 0;
  while (i < source.size()) {
    const auto decoded = text::decodeScalar(source, i);
    if (!predicate(decoded.scalar)) break;
    i += decoded.length;
  }
  return source.substr(i);
}

std::string_view trimTrailing(std::string_view source,
                              const std::function<bool(char32_t)>& predicate) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < source.size();) {
    const auto decoded = text::decodeScalar(source, i);
    i += decoded.length;
    if (!predicate(decoded.scalar)) end = i;
  }
  return source.substr(0, end);
}

char32_t firstScalar(std::string_view source) {
  return source.empty() ? text::replacementCharacter : text::decodeScalar(source, 0).scalar;
}

bool isSpaceOrTab(char32_t scalar) {
  return scalar == U'\t' || text::generalCategory(scalar) == text::GeneralCategory::spaceSeparator;
}

bool isChineseCharacter(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

std::string spaceChineseCharacters(std::string_view source) {
  std::string out;
  out.reserve(source.size() + 16);
  for (std::size_t i = 0; i < source.size();) {
    const auto decoded = text::decodeScalar(source, i);
    const std::string_view scalar = source.substr(i, decoded.length);
    if (isChineseCharacter(decoded.scalar)) {
      out.append(" ").append(scalar).append(" ");
    } else {
      out.append(scalar);
    }
    i += decoded.length;
  }
  return out;
}

namespace {

// Assigned by Unicode 9.0.
bool inTables(char32_t c) {
  const text::UnicodeVersion age = text::unicodeAge(c);
  return age.major != 0 && age <= text::UnicodeVersion{9, 0};
}

}  // namespace

bool isBertPunctuation(char32_t c) {
  if ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
      (c >= 0x7B && c <= 0x7E)) {
    return true;
  }
  if (c < 0x80) return false;
  return text::generalCategory(c) == text::GeneralCategory::punctuation && inTables(c);
}

bool isBertControl(char32_t c) {
  if (c == U'\t' || c == U'\n' || c == U'\r') return false;
  if (c >= 0x20 && c < 0x7F) return false;
  switch (text::generalCategory(c)) {
    case text::GeneralCategory::control:
    case text::GeneralCategory::format:
    case text::GeneralCategory::privateUse:
    case text::GeneralCategory::surrogate:
      return inTables(c);
    default:
      return false;
  }
}

std::string stripAccents(std::string_view source) {
  const std::string decomposed = text::normalize(source, text::NormalizationForm::nfd);
  std::string out;
  out.reserve(decomposed.size());
  for (std::size_t i = 0; i < decomposed.size();) {
    const auto decoded = text::decodeScalar(decomposed, i);
    if (decoded.scalar < 0x300 || !text::isNonspacingMark(decoded.scalar) ||
        !inTables(decoded.scalar)) {
      out.append(decomposed, i, decoded.length);
    }
    i += decoded.length;
  }
  return out;
}

}  // namespace morvane
