#include "MorvaneCore/Tokenizers/Decoders/StripDecoder.h"

#include <algorithm>
#include <limits>

#include "MorvaneCore/StringExtensions.h"

namespace morvane {

namespace {

// The shared trimming takes an int count; larger counts trim the same as the largest int.
int count(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<int>::max()));
}

}  // namespace

std::vector<std::string> StripDecoder::decode(const std::vector<std::string>& tokens) const {
  std::vector<std::string> result;
  result.reserve(tokens.size());
  for (const auto& token : tokens) {
    result.push_back(
        trimmingFromEnd(trimmingFromStart(token, content_, count(start_)), content_, count(stop_)));
  }
  return result;
}

}  // namespace morvane
