// The byte-level alphabet: each of the 256 byte values as one printable character, and back.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// byteEncoder()[b] is the UTF-8 text of the character standing for byte b.
const std::array<std::string, 256>& byteEncoder();

// The byte a byte-alphabet character (one scalar) stands for; absent for any other scalar.
std::optional<unsigned char> byteDecoder(char32_t scalar);

}  // namespace morvane

namespace morvane {

// The splitting pattern of byte-level pre-tokenizing, also used to spell unknown text as byte
// tokens.
inline constexpr std::string_view byteLevelSplitPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

}  // namespace morvane
