// Unicode services over UTF-8 text (ICU underneath): normalisation, case mapping and character
// classes.
#pragma once

#include <compare>
#include <string>
#include <string_view>

namespace platform::text {

enum class NormalizationForm { nfc, nfd, nfkc, nfkd };

// Throws TextError on ill-formed input that ICU refuses.
std::string normalize(std::string_view text, NormalizationForm form);

bool isNormalized(std::string_view text, NormalizationForm form);

// Whether nothing before the scalar takes part in its normalization: text b that starts with it
// normalizes on its own, normalize(a + b) == normalize(a) + normalize(b).
bool hasNormalizationBoundaryBefore(char32_t scalar, NormalizationForm form);

// Unicode default (locale-independent) full lower-casing of each scalar on its own, without
// context: capital sigma always becomes small sigma, never final sigma.
std::string toLower(std::string_view text);

// Unicode general categories, grouped as far as the callers need them.
enum class GeneralCategory {
  letter,
  mark,
  number,
  punctuation,
  symbol,
  spaceSeparator,
  lineOrParagraphSeparator,
  control,
  format,
  surrogate,
  privateUse,
  unassigned,
};

GeneralCategory generalCategory(char32_t scalar);

// Nonspacing mark (Mn).
bool isNonspacingMark(char32_t scalar);

// The Unicode White_Space property (line breaks included).
bool isWhiteSpace(char32_t scalar);

struct UnicodeVersion {
  int major = 0;
  int minor = 0;
  friend auto operator<=>(const UnicodeVersion&, const UnicodeVersion&) = default;
};

// The Unicode version that assigned the scalar (the Age property); {0, 0} when it is unassigned.
UnicodeVersion unicodeAge(char32_t scalar);

}  // namespace platform::text
