/*
 * Converts between UTF-8 and UTF-16 through ICU, putting U+FFFD in place of ill-formed sequences,
 * and repairs lone surrogates in UTF-16 with one forward scan.
 */
#include "MorvaneCore/Hub/Utf16.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace morvane {

std::u16string Utf16::fromUtf8(std::string_view text) {
  std::u16string units(text.size(), u'\0');  // never more units than bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  // On any ICU error, such as a buffer that is too small, the result is empty rather than partial.
  units.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return units;
}

std::string Utf16::toUtf8(std::u16string_view units) {
  std::string text(units.size() * 3, '\0');  // at most three bytes per unit
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(text.data(), static_cast<int32_t>(text.size()), &length, units.data(),
                     static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &status);
  text.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return text;
}

std::u16string Utf16::wellFormed(std::u16string_view units) {
  std::u16string result;
  result.reserve(units.size());
  size_t i = 0;
  while (i < units.size()) {
    char16_t unit = units[i];
    // A lead unit followed by a trail unit is a valid pair and is copied whole; a lead at the end
    // or before a non-trail unit falls through and is replaced.
    if (U16_IS_LEAD(unit) && i + 1 < units.size() && U16_IS_TRAIL(units[i + 1])) {
      result.append(units.substr(i, 2));
      i += 2;
      continue;
    }
    // Lone trail units and unmatched leads become U+FFFD; for example, {D800, 0041} gives {FFFD,
    // 0041}.
    result.push_back(U16_IS_SURROGATE(unit) ? u'\uFFFD' : unit);
    ++i;
  }
  return result;
}

}  // namespace morvane
