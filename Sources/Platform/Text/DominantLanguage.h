// A guess at the dominant language of a text from the scripts of its letters, standing where a
// platform language recogniser stands. It tells apart only the languages whose script says
// them: Chinese, Japanese, Thai, Lao and Burmese.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// "ja" when kana are present among mostly Han and kana letters, "zh" for mostly Han without
// kana, "th", "lo" or "my" for mostly Thai, Lao or Myanmar letters, "und" for text mostly in
// another script, nothing for text without letters.
std::optional<std::string> dominantLanguage(std::string_view text);

}  // namespace platform::text
