/*
 * Decodes UTF-8 one scalar at a time under strict well-formedness and encodes scalars back;
 * repair, validation and counting are built on the decoder. Each ill-formed stretch is consumed as
 * its maximal subpart, at least one byte long, so every loop that advances by the decoded length
 * moves forward and ends.
 */
#include "Platform/Text/Utf8.h"

namespace platform::text {

namespace {

bool inRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

}  // namespace

DecodedScalar decodeScalar(std::string_view text, std::size_t offset) {
  const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
  // Reads text[offset] directly, so the caller must pass an offset inside text; ASCII returns at
  // once with length 1.
  const unsigned char lead = byteAt(0);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t length = 0;
  unsigned char secondLow = 0x80, secondHigh = 0xBF;
  char32_t scalar = 0;
  if (inRange(lead, 0xC2, 0xDF)) {
    length = 2;
    scalar = lead & 0x1F;
  } else if (inRange(lead, 0xE0, 0xEF)) {
    length = 3;
    scalar = lead & 0x0F;
    // Narrowed second-byte ranges reject overlong forms (E0, F0), surrogates (ED) and values past
    // U+10FFFF (F4): E0 80 80 fails at its second byte.
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (inRange(lead, 0xF0, 0xF4)) {
    length = 4;
    scalar = lead & 0x07;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    // Continuation bytes 80–BF, the leads C0 and C1, and F5–FF never start a sequence, so one byte
    // is consumed.
    return {replacementCharacter, 1, false};
  }

  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char low = i == 1 ? secondLow : 0x80;
    const unsigned char high = i == 1 ? secondHigh : 0xBF;
    // A missing or out-of-range byte at position i ends the subpart there: E2 82 followed by A
    // gives length 2, and the A is decoded on its own next.
    if (offset + i >= text.size() || !inRange(byteAt(i), low, high))
      return {replacementCharacter, i, false};
    scalar = (scalar << 6) | (byteAt(i) & 0x3F);
  }
  return {scalar, length, true};
}

void appendUtf8(std::string& out, char32_t scalar) {
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    // Example: U+20AC gives E2 82 AC.
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

std::string toUtf8(char32_t scalar) {
  std::string out;
  appendUtf8(out, scalar);
  return out;
}

std::string repairUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const DecodedScalar decoded = decodeScalar(bytes, i);
    if (decoded.valid) {
      // Valid sequences are copied byte for byte, and each ill-formed subpart becomes EF BF BD, so
      // A, C0, B turns into A, U+FFFD, B.
      out.append(bytes.substr(i, decoded.length));
    } else {
      appendUtf8(out, replacementCharacter);
    }
    i += decoded.length;
  }
  return out;
}

std::optional<std::size_t> firstIllFormedOffset(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // ASCII bytes skip the decoder, since they are always well formed.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const DecodedScalar decoded = decodeScalar(text, i);
    if (!decoded.valid) return i;
    i += decoded.length;
  }
  return std::nullopt;
}

std::size_t scalarCount(std::string_view text) {
  std::size_t count = 0;
  // Each step advances by at least one byte, so an ill-formed subpart counts as one scalar.
  for (std::size_t i = 0; i < text.size(); i += decodeScalar(text, i).length) ++count;
  return count;
}

}  // namespace platform::text
