#include "MorvaneCore/Tokenizers/Decoders/StripDecoder.h"

#include <string_view>

namespace morvane {

std::vector<std::string> StripDecoder::decode(const std::vector<std::string>& tokens) const {
  std::vector<std::string> result;
  result.reserve(tokens.size());
  for (const auto& token : tokens) {
    std::string_view text = token;
    // An empty content would strip nothing; comparing by its bytes keeps multi-scalar contents whole.
    for (std::int64_t i = 0; i < start_ && !content_.empty() && text.starts_with(content_); ++i) {
      text.remove_prefix(content_.size());
    }
    for (std::int64_t i = 0; i < stop_ && !content_.empty() && text.ends_with(content_); ++i) {
      text.remove_suffix(content_.size());
    }
    result.emplace_back(text);
  }
  return result;
}

}  // namespace morvane
