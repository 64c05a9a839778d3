/*
 * Replaces each occurrence of the replacement string with one space, token by token. It then
 * removes a single leading space from the first result when the prefix space was added.
 */
#include "MorvaneCore/Tokenizers/Decoders/MetaspaceDecoder.h"

namespace morvane {

std::vector<std::string> MetaspaceDecoder::decode(const std::vector<std::string>& tokens) const {
  std::vector<std::string> result;
  result.reserve(tokens.size());
  for (const auto& token : tokens) {
    std::string text;
    std::size_t position = 0;
    // An empty replacement would match at every position, so it disables replacement and tokens
    // are copied as they are. Each search resumes after the previous match, so "▁▁a" becomes "
    // a".
    for (std::size_t at = replacement_.empty() ? std::string::npos : token.find(replacement_);
         at != std::string::npos; at = token.find(replacement_, position)) {
      text.append(token, position, at - position).push_back(' ');
      position = at + replacement_.size();
    }
    text.append(token, position);
    result.push_back(std::move(text));
  }
  // Only the first fragment loses its space: ["▁Hi", "▁there"] becomes "Hi" and " there".
  if (addPrefixSpace_ && !result.empty() && result.front().starts_with(' '))
    result.front().erase(0, 1);
  return result;
}

}  // namespace morvane
