/*
 * Gives each tokenizer error a readable description, built once when the error is constructed.
 * describe turns the case and payload into text; some cases embed the payload, some ignore it, and
 * invalidComponent uses the payload as the whole message.
 */
#include "MorvaneCore/Tokenizers/TokenizerError.h"

namespace morvane {

namespace {

// Cases without a payload in their text discard whatever payload was passed.
std::string describe(TokenizerError::Case errorCase, const std::string& payload) {
  using Case = TokenizerError::Case;
  switch (errorCase) {
    case Case::unsupportedTokenizer:
      return "The tokenizer type '" + payload + "' is not supported.";
    case Case::tooLong:
      return "Input is too long: " + payload;
    case Case::mismatchedConfig:
      return "Tokenizer configuration mismatch: " + payload;
    case Case::missingConfig:
      return "Tokenizer configuration is missing.";
    case Case::missingTokenizerClassInConfig:
      return "The tokenizer class is not specified in the configuration.";
    case Case::missingVocab:
      return "Vocabulary file is missing from the tokenizer configuration.";
    case Case::malformedVocab:
      return "The vocabulary file is malformed or corrupted.";
    case Case::invalidComponent:
      return payload;
  }
  // Reached only for a value outside the named cases; the payload then serves as the text.
  return payload;
}

}  // namespace

// description_ reads case_ and payload_, which are initialised first because they are declared
// before it.
TokenizerError::TokenizerError(Case errorCase, std::string payload)
    : case_(errorCase), payload_(std::move(payload)), description_(describe(case_, payload_)) {}

}  // namespace morvane
