/*
 * Stores NFC forms and looks up the exact text first, normalising only when that text is not
 * already NFC.
 */
#include "MorvaneCore/Tokenizers/AddedTokenSet.h"

#include "Platform/Text/Unicode.h"

namespace morvane {

namespace text = platform::text;

void AddedTokenSet::insert(std::string_view token) {
  tokens_.insert(text::normalize(token, text::NormalizationForm::nfc));
}

bool AddedTokenSet::contains(std::string_view token) const {
  if (tokens_.empty()) return false;
  const std::string exact(token);
  if (tokens_.contains(exact)) return true;
  // Text that is already NFC and missed cannot equal any stored NFC key.
  if (text::isNormalized(token, text::NormalizationForm::nfc)) return false;
  return tokens_.contains(text::normalize(token, text::NormalizationForm::nfc));
}

}  // namespace morvane
