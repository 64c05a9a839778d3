/*
 * Rejects JSON nested too deep with a scan before nlohmann::json parses it. The scan tracks only
 * string state and bracket depth, so parseJson is the one to call.
 */
#include "Platform/Text/JsonDepth.h"

#include <string>

namespace platform::text {

// "[[1]]" reaches depth 2. In "[\"]]\"]" the brackets inside the string do not count. Extra
// closers never take depth below 0.
void requireJsonDepth(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skips the character after a backslash, so an escaped quote does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaximumJsonDepth) {
        throw nlohmann::json::out_of_range::create(
            410, "JSON nested deeper than " + std::to_string(kMaximumJsonDepth) + " levels",
            nullptr);
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
}

nlohmann::json parseJson(std::string_view text) {
  requireJsonDepth(text);
  return nlohmann::json::parse(text.begin(), text.end());
}

}  // namespace platform::text
