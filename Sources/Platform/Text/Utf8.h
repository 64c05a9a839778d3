// UTF-8 helpers: scalar decoding with the maximal-subpart rule, encoding and repair.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

inline constexpr char32_t replacementCharacter = U'\uFFFD';

struct DecodedScalar {
  char32_t scalar;     // U+FFFD when the bytes are ill-formed
  std::size_t length;  // bytes consumed: the sequence, or the maximal ill-formed subpart
  bool valid;
};

// Decodes the scalar starting at `offset` (which must be inside `text`).
DecodedScalar decodeScalar(std::string_view text, std::size_t offset);

void appendUtf8(std::string& out, char32_t scalar);

std::string toUtf8(char32_t scalar);

// The bytes read as UTF-8, each maximal ill-formed subpart replaced by one U+FFFD.
std::string repairUtf8(std::string_view bytes);

// The byte offset of the first ill-formed subpart, or nothing for well-formed UTF-8.
std::optional<std::size_t> firstIllFormedOffset(std::string_view text);

// Number of scalars, ill-formed subparts counting one each.
std::size_t scalarCount(std::string_view text);

}  // namespace platform::text
