/*
 * Reverses the byte-alphabet spelling. The characters of each ordinary token map back to bytes,
 * and consecutive ordinary tokens share one byte buffer. That buffer is emitted as repaired UTF-8
 * when an added token arrives or the input ends. Added tokens are copied verbatim and split the
 * buffer, so their text is never byte-decoded.
 */
#include "MorvaneCore/Tokenizers/Decoders/ByteLevelDecoder.h"

#include "MorvaneCore/Tokenizers/ByteTables.h"
#include "MorvaneCore/Tokenizers/UnicodeScalars.h"
#include "Platform/Text/Utf8.h"

namespace morvane {

namespace {

// A character outside the byte alphabet is not a byte; its own UTF-8 bytes stand for it.
void appendBytes(std::string_view token, std::string& bytes) {
  for (std::size_t i = 0; i < token.size();) {
    const auto decoded = platform::text::decodeScalar(token, i);
    // A character is read as a byte only if it decoded as well-formed UTF-8 and belongs to the
    // byte alphabet. Anything else, including malformed bytes, is copied as its raw bytes.
    if (const auto byte = byteDecoder(decoded.scalar); byte && decoded.valid) {
      bytes.push_back(static_cast<char>(*byte));
    } else {
      bytes.append(token.substr(i, decoded.length));
    }
    i += decoded.length;
  }
}

}  // namespace

std::vector<std::string> ByteLevelDecoder::decode(const std::vector<std::string>& tokens) const {
  std::vector<std::string> result;
  std::string pending;
  // This is tracked apart from pending.empty(), so a run of ordinary tokens that contribute no
  // bytes still emits a fragment.
  bool hasPending = false;
  const auto flush = [&] {
    if (!hasPending) return;
    result.push_back(platform::text::repairUtf8(pending));
    pending.clear();
    hasPending = false;
  };
  for (const auto& token : tokens) {
    if (addedTokens_.contains(token)) {
      flush();
      result.push_back(token);
    } else {
      appendBytes(token, pending);
      hasPending = true;
    }
  }
  flush();
  return result;
}

}  // namespace morvane
