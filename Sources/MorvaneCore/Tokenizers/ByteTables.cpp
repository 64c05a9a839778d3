/*
 * Maps every byte value to one printable character and back, so any byte string can be spelled as
 * text. Printable bytes keep their own code point and the rest get consecutive scalars from
 * U+0100. byteEncoder caches each scalar's UTF-8 text, and byteDecoder holds the inverse, indexed
 * by scalar. All three tables are function-local statics, built once on first use.
 */
#include "MorvaneCore/Tokenizers/ByteTables.h"

#include "Platform/Text/Utf8.h"

namespace morvane {

namespace {

// The ranges hold 94, 12 and 82 bytes, 188 in all. The other 68 include 0x00–0x20, 0x7F–0xA0 and
// 0xAD.
bool isPrintable(unsigned byte) {
  return (byte >= 0x21 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xAC) ||
         (byte >= 0xAE && byte <= 0xFF);
}

// Printable bytes stand for themselves; the 68 others take U+0100 onwards, in increasing byte
// order.
std::array<char32_t, 256> buildScalars() {
  std::array<char32_t, 256> scalars{};
  // next only advances for non-printable bytes. Byte 0x00 gets U+0100, and space 0x20 gets U+0120,
  // because the 32 bytes 0x00–0x1F come before it.
  char32_t next = 0x100;
  for (unsigned byte = 0; byte < 256; ++byte)
    scalars[byte] = isPrintable(byte) ? char32_t(byte) : next++;
  return scalars;
}

const std::array<char32_t, 256>& scalars() {
  static const std::array<char32_t, 256> table = buildScalars();
  return table;
}

}  // namespace

const std::array<std::string, 256>& byteEncoder() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> texts;
    for (unsigned byte = 0; byte < 256; ++byte)
      texts[byte] = platform::text::toUtf8(scalars()[byte]);
    return texts;
  }();
  return table;
}

std::optional<unsigned char> byteDecoder(char32_t scalar) {
  // 0x144 is 0x100 plus the 68 reassigned scalars, so U+0143, the highest scalar produced, is the
  // last slot. Scalars that stand for no byte keep -1.
  static const std::array<int, 0x144> inverse = [] {
    std::array<int, 0x144> table;
    table.fill(-1);
    for (unsigned byte = 0; byte < 256; ++byte) table[scalars()[byte]] = static_cast<int>(byte);
    return table;
  }();
  // U+0020 is one such scalar: space was remapped to U+0120, so U+0020 gives nullopt.
  if (scalar >= inverse.size() || inverse[scalar] < 0) return std::nullopt;
  return static_cast<unsigned char>(inverse[scalar]);
}

}  // namespace morvane
