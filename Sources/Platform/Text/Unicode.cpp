/*
 * Supplies Unicode normalisation, lower-casing and character properties through ICU on UTF-8 text.
 * normalize and isNormalized skip ICU for ASCII text, and for NFC also for text below U+0300.
 * toLower lowers ASCII by hand and otherwise hands lowerWithoutSigma the stretches between capital
 * sigmas. Every failed ICU status becomes a TextError through check.
 */
#include "Platform/Text/Unicode.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <memory>

#include "Platform/Text/TextError.h"
#include "Platform/Text/Utf8.h"

namespace platform::text {

namespace {

// operation names the step in the message, as in "lower-casing failed: " followed by ICU's error
// name.
void check(UErrorCode status, const char* operation) {
  if (U_FAILURE(status)) {
    throw TextError(TextError::Case::unicodeFailure,
                    std::string(operation) + " failed: " + u_errorName(status));
  }
}

// The instances belong to ICU and are returned by reference, never freed here; a load failure
// throws before the pointer is used.
const icu::Normalizer2& normalizer(NormalizationForm form) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* instance = nullptr;
  switch (form) {
    case NormalizationForm::nfc:
      instance = icu::Normalizer2::getNFCInstance(status);
      break;
    case NormalizationForm::nfd:
      instance = icu::Normalizer2::getNFDInstance(status);
      break;
    case NormalizationForm::nfkc:
      instance = icu::Normalizer2::getNFKCInstance(status);
      break;
    case NormalizationForm::nfkd:
      instance = icu::Normalizer2::getNFKDInstance(status);
      break;
  }
  check(status, "loading the normaliser");
  return *instance;
}

// ASCII text is unchanged by every normalisation form and lowers by plain A-Z mapping, which both
// fast paths rely on.
bool isAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Every scalar below U+0300 (lead bytes below 0xCC) is NFC on its own and composes with nothing
// before it, which covers the byte-level alphabet of tokenizers.
bool isBelowCombiningMarks(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0xCC) return false;
  }
  return true;
}

// Uses the root locale, so no locale's special rules apply. The first try allows 16 spare bytes;
// on overflow ICU reports the needed length and the second call uses a buffer of exactly that
// size.
std::string lowerWithoutSigma(std::string_view text) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           ucasemap_close);
  check(status, "opening the case map");
  std::string out(text.size() + 16, '\0');
  int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                        text.data(), static_cast<int32_t>(text.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(length), '\0');
    length = ucasemap_utf8ToLower(map.get(), out.data(), length, text.data(),
                                  static_cast<int32_t>(text.size()), &status);
  }
  // ICU warns when the output fills the buffer exactly with no terminator; the length is still
  // right, so it is not an error.
  if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;
  check(status, "lower-casing");
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

// The sink starts with capacity for text.size() bytes, as the output is usually about as long as
// the input.
std::string normalize(std::string_view text, NormalizationForm form) {
  if (isAscii(text) || (form == NormalizationForm::nfc && isBelowCombiningMarks(text)))
    return std::string(text);
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  normalizer(form).normalizeUTF8(
      0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
  check(status, "normalising");
  return out;
}

bool isNormalized(std::string_view text, NormalizationForm form) {
  if (isAscii(text)) return true;
  if (form == NormalizationForm::nfc && isBelowCombiningMarks(text)) return true;
  UErrorCode status = U_ZERO_ERROR;
  const bool result = normalizer(form).isNormalizedUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
  check(status, "checking normalisation");
  return result;
}

// True when text can be split before scalar without changing how it normalises in that form.
bool hasNormalizationBoundaryBefore(char32_t scalar, NormalizationForm form) {
  return normalizer(form).hasBoundaryBefore(static_cast<UChar32>(scalar));
}

// Every capital sigma maps to small sigma: "ΣΑΣ" gives "σασ", never a final sigma.
std::string toLower(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // Capital sigma is the only scalar whose locale-independent lower case depends on its
  // neighbours; map it alone and let ICU lower the stretches between.
  constexpr std::string_view capitalSigma = "\xCE\xA3";
  constexpr std::string_view smallSigma = "\xCF\x83";
  std::string out;
  out.reserve(text.size());
  for (std::size_t start = 0;;) {
    const std::size_t sigma = text.find(capitalSigma, start);
    // When no sigma is left, sigma is npos and substr clamps to the end, so the last stretch is
    // lowered before the return.
    out += lowerWithoutSigma(text.substr(start, sigma - start));
    if (sigma == std::string_view::npos) return out;
    out += smallSigma;
    start = sigma + capitalSigma.size();
  }
}

// Folds ICU's detailed categories into the coarse groups; any other value, unassigned included,
// gives unassigned.
GeneralCategory generalCategory(char32_t scalar) {
  switch (u_charType(static_cast<UChar32>(scalar))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return GeneralCategory::letter;
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
      return GeneralCategory::mark;
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return GeneralCategory::number;
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
      return GeneralCategory::punctuation;
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return GeneralCategory::symbol;
    case U_SPACE_SEPARATOR:
      return GeneralCategory::spaceSeparator;
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return GeneralCategory::lineOrParagraphSeparator;
    case U_CONTROL_CHAR:
      return GeneralCategory::control;
    case U_FORMAT_CHAR:
      return GeneralCategory::format;
    case U_SURROGATE:
      return GeneralCategory::surrogate;
    case U_PRIVATE_USE_CHAR:
      return GeneralCategory::privateUse;
    default:
      return GeneralCategory::unassigned;
  }
}

bool isNonspacingMark(char32_t scalar) {
  return u_charType(static_cast<UChar32>(scalar)) == U_NON_SPACING_MARK;
}

bool isWhiteSpace(char32_t scalar) {
  return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE);
}

UnicodeVersion unicodeAge(char32_t scalar) {
  UVersionInfo version;
  u_charAge(static_cast<UChar32>(scalar), version);
  // Only the major and minor parts of ICU's version are kept.
  return {version[0], version[1]};
}

}  // namespace platform::text
