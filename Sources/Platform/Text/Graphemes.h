// Extended grapheme clusters: what the tokenizers count as characters.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace platform::text {

// Byte offsets of the cluster boundaries, from 0 to text.size() inclusive (just {0} for empty
// text).
std::vector<std::size_t> graphemeBoundaries(std::string_view text);

// The clusters themselves, as views into `text`.
std::vector<std::string_view> graphemeClusters(std::string_view text);

}  // namespace platform::text
