// Parsing of JSON that comes from files or the network, with a bound on its nesting.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace platform::text {

// Objects and arrays nested deeper than this are refused: copying, printing or comparing such a
// document recurses once per level and would exhaust the stack.
inline constexpr std::size_t kMaximumJsonDepth = 512;

// Throws nlohmann::json::out_of_range (id 410) when `text` nests objects and arrays deeper than
// kMaximumJsonDepth; strings are skipped, so brackets inside them do not count.
void requireJsonDepth(std::string_view text);

// nlohmann::json::parse after requireJsonDepth. Throws nlohmann::json::parse_error for input that
// is not JSON and nlohmann::json::out_of_range for nesting too deep or a number out of range.
nlohmann::json parseJson(std::string_view text);

}  // namespace platform::text
