// Trimming of white space and newlines from UTF-8 text.
#pragma once

#include <string_view>

namespace quibrant {

// `text` without the white space and newlines at both ends: Unicode general category Z,
// U+0009 to U+000D and U+0085. Malformed UTF-8 bytes count as text, never as white space.
std::string_view trimmingWhitespaceAndNewlines(std::string_view text);

}  // namespace quibrant
