/*
 * Turns tokens spelled "<0xNN>" back into raw bytes. Consecutive byte tokens are collected into
 * one buffer, and each run is emitted as a single fragment repaired into UTF-8. Any other token
 * closes the current run and passes through unchanged, so the output order is kept.
 */
#include "MorvaneCore/Tokenizers/Decoders/ByteFallbackDecoder.h"

#include <cctype>
#include <optional>

#include "Platform/Text/Utf8.h"

namespace morvane {

namespace {

std::optional<char> byteOf(const std::string& token) {
  // Only exactly six characters qualify, so "<0x4>" and "<0x041>" stay ordinary tokens. The hex
  // digits may be either case.
  if (token.size() != 6 || !token.starts_with("<0x") || token.back() != '>') return std::nullopt;
  if (!std::isxdigit(static_cast<unsigned char>(token[3])) ||
      !std::isxdigit(static_cast<unsigned char>(token[4]))) {
    return std::nullopt;
  }
  return static_cast<char>(std::stoi(token.substr(3, 2), nullptr, 16));
}

}  // namespace

std::vector<std::string> ByteFallbackDecoder::decode(const std::vector<std::string>& tokens) const {
  std::vector<std::string> result;
  std::string pending;
  for (const auto& token : tokens) {
    if (const auto byte = byteOf(token)) {
      pending.push_back(*byte);
      continue;
    }
    // The run goes out before the token that ended it. For example, "<0xC3>", "<0xA9>", "x" yields
    // "é" and then "x".
    if (!pending.empty()) result.push_back(platform::text::repairUtf8(pending));
    pending.clear();
    result.push_back(token);
  }
  if (!pending.empty()) result.push_back(platform::text::repairUtf8(pending));
  return result;
}

}  // namespace morvane
