// Small text measures and helpers: the compression ratio that tells repetitive decodings, and
// loose comparisons of texts and segments.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Telvari/Core/TranscriptionSegment.h"

namespace telvari {

struct TextUtilities {
  // Bytes of the ids as little-endian int32 over their raw DEFLATE size; positive infinity when
  // compression fails. No ids: 0.
  static float compressionRatio(std::span<const std::int64_t> tokens);
  // UTF-8 bytes over their raw DEFLATE size; positive infinity for empty text or a failure.
  static float compressionRatio(std::string_view text);
};

// `text` without "<", "|" and ">" at either end.
std::string trimmingSpecialTokenCharacters(std::string_view text);

// Lower-cased, hyphen-minus made a space, punctuation removed, runs of spaces made one, trimmed.
std::string normalized(std::string_view text);

// True when some segment starts at the same time as `segment`.
bool contains(const std::vector<TranscriptionSegment>& segments,
              const TranscriptionSegment& segment);

}  // namespace telvari
