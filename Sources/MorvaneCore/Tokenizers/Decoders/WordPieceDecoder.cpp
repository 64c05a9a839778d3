/*
 * Rejoins word pieces. From the second token on, the continuation prefix is stripped, or else a
 * space is prepended. With cleanup on, spaces before punctuation and contractions are then
 * removed, and " do not" is rewritten.
 */
#include "MorvaneCore/Tokenizers/Decoders/WordPieceDecoder.h"

namespace morvane {

WordPieceDecoder::WordPieceDecoder(std::string prefix, bool cleanup)
    : prefix_(std::move(prefix)),
      cleanup_(cleanup),
      re_(R"(\s(\.|\?|\!|\,|'\s|n't|'m|'s|'ve|'re))") {}

std::vector<std::string> WordPieceDecoder::decode(const std::vector<std::string>& tokens) const {
  std::vector<std::string> result;
  result.reserve(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string token = tokens[i];
    // The first token is kept as it is, even if it starts with the prefix.
    if (i > 0) {
      if (token.starts_with(prefix_)) {
        token.erase(0, prefix_.size());
      } else {
        token.insert(token.begin(), ' ');
      }
    }
    if (cleanup_) {
      token = re_.replaceAll(token, "$1");
      // The search resumes right after the six-character " don't", so text that was just replaced
      // is never scanned again.
      for (std::size_t at = token.find(" do not"); at != std::string::npos;
           at = token.find(" do not", at + 6)) {
        token.replace(at, 7, " don't");
      }
    }
    result.push_back(std::move(token));
  }
  return result;
}

}  // namespace morvane
