/*
 * Trims UTF-8 text by decoding it code point by code point, noting the first and last code point
 * that is not white space, and cutting the view to them. Malformed bytes decode one at a time to
 * kMalformed, which is not white space.
 */
#include "QuibrantCore/Whitespace.h"

#include <cstddef>

namespace quibrant {
namespace {

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes taken from the text
};

constexpr char32_t kMalformed = 0xFFFFFFFF;

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Decodes the code point at `at`; a malformed sequence (truncated, overlong, a surrogate or past
// U+10FFFF) yields kMalformed for its first byte alone.
CodePoint decodeAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000;
  } else {
    return {kMalformed, 1};
  }
  if (text.size() - at < length) return {kMalformed, 1};
  // Keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for two, three or four bytes. For C3 A9
  // this gives 0x03, then (0x03 << 6) | 0x29 = U+00E9.
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if (!isContinuation(byte)) return {kMalformed, 1};
    value = (value << 6) | (byte & 0x3F);
  }
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  // Rejects overlong forms such as E0 80 80, which decodes to 0, below the 0x800 minimum.
  if (value < minimum || value > 0x10FFFF || surrogate) return {kMalformed, 1};
  return {value, length};
}

bool isWhitespaceOrNewline(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trimmingWhitespaceAndNewlines(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint codePoint = decodeAt(text, at);
    if (!isWhitespaceOrNewline(codePoint.value)) {
      if (begin == text.size()) begin = at;
      end = at + codePoint.length;
    }
    at += codePoint.length;
  }
  // When no code point is outside white space, the result is an empty view at the text's end; this
  // also covers empty input.
  if (begin == text.size()) return text.substr(text.size());
  return text.substr(begin, end - begin);
}

}  // namespace quibrant
