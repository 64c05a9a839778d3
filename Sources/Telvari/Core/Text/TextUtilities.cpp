/*
 * Measures and tidies decoded text. A compression ratio, of token ids or of UTF-8 text, is the
 * input size divided by its raw DEFLATE size at level 5, and is infinite when compression fails or
 * the text is empty or ill-formed. Other helpers trim special-token characters, build a lowercase
 * form without punctuation for comparing, and look for a segment with a given start.
 */
#include "Telvari/Core/Text/TextUtilities.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "MorvaneCore/Logging.h"
#include "Platform/Text/Unicode.h"
#include "Platform/Text/Utf8.h"
#include "Telvari/Utilities/Constants.h"

namespace telvari {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Size of the bytes as one raw DEFLATE stream, or nothing when zlib fails.
std::optional<std::size_t> deflatedSize(const unsigned char* bytes, std::size_t count,
                                        std::string& error) {
  z_stream stream{};
  // Window bits of -15 select a raw stream with no zlib header or checksum, so only the compressed
  // data is counted.
  if (deflateInit2(&stream, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    error = "zlib could not start a DEFLATE stream";
    return std::nullopt;
  }
  // Sized from deflateBound plus a margin, so one Z_FINISH call can complete the stream; a
  // shortfall would end without Z_STREAM_END.
  std::vector<unsigned char> out(deflateBound(&stream, static_cast<uLong>(count)) + 16);
  stream.next_in = const_cast<unsigned char*>(bytes);
  stream.avail_in = static_cast<uInt>(count);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  // The size is read before deflateEnd releases the stream.
  const auto size = stream.total_out;
  deflateEnd(&stream);
  if (status != Z_STREAM_END) {
    error = std::string("zlib could not compress: ") + (stream.msg ? stream.msg : "no room");
    return std::nullopt;
  }
  return size;
}

float ratio(const unsigned char* bytes, std::size_t count) {
  std::string error;
  const auto compressed = deflatedSize(bytes, count, error);
  if (!compressed) {
    morvane::Logging::debug("Compression error: " + error);
    // An infinite ratio compares above any finite limit.
    return kInfinity;
  }
  // Example: 400 bytes deflating to 100 give 4.0.
  return static_cast<float>(count) / static_cast<float>(*compressed);
}

bool isSpecialTokenCharacter(char c) {
  return Constants::specialTokenCharacters.find(c) != std::string_view::npos;
}

}  // namespace

float TextUtilities::compressionRatio(std::span<const std::int64_t> tokens) {
  // Each token becomes the four little-endian bytes of its low 32 bits, so 258 becomes 02 01 00
  // 00. An empty span gives 0 input bytes and a ratio of 0.
  std::vector<unsigned char> bytes(tokens.size() * 4);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    auto value = static_cast<std::uint32_t>(static_cast<std::int32_t>(tokens[i]));
    for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<unsigned char>(value >> (8 * b));
  }
  return ratio(bytes.data(), bytes.size());
}

float TextUtilities::compressionRatio(std::string_view text) {
  if (text.empty()) return kInfinity;
  if (platform::text::firstIllFormedOffset(text)) {
    morvane::Logging::debug("String encoding error");
    return kInfinity;
  }
  return ratio(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Trims byte by byte from both ends, stopping at the first byte not in the list.
std::string trimmingSpecialTokenCharacters(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && isSpecialTokenCharacter(text[begin])) ++begin;
  while (end > begin && isSpecialTokenCharacter(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string normalized(std::string_view text) {
  auto lower = platform::text::toLower(text);
  // Hyphens become spaces before folding, so "well-known" becomes "well known".
  std::replace(lower.begin(), lower.end(), '-', ' ');
  // Drop punctuation and fold runs of spaces in one pass over the scalars.
  std::string folded;
  for (std::size_t offset = 0; offset < lower.size();) {
    const auto decoded = platform::text::decodeScalar(lower, offset);
    const auto piece = std::string_view(lower).substr(offset, decoded.length);
    offset += decoded.length;
    if (platform::text::generalCategory(decoded.scalar) ==
        platform::text::GeneralCategory::punctuation)
      continue;
    // Only the ASCII space is folded; a space that follows a dropped mark folds too, so "a , b"
    // becomes "a b".
    if (piece == " " && !folded.empty() && folded.back() == ' ') continue;
    folded += piece;
  }
  // Trim white space and line breaks at both ends.
  std::size_t begin = 0, end = folded.size();
  while (begin < end) {
    const auto decoded = platform::text::decodeScalar(folded, begin);
    if (!platform::text::isWhiteSpace(decoded.scalar)) break;
    begin += decoded.length;
  }
  while (end > begin) {
    auto start = end - 1;
    while (start > begin && (static_cast<unsigned char>(folded[start]) & 0xC0) == 0x80) --start;
    const auto decoded = platform::text::decodeScalar(folded, start);
    if (!platform::text::isWhiteSpace(decoded.scalar)) break;
    end = start;
  }
  return folded.substr(begin, end - begin);
}

bool contains(const std::vector<TranscriptionSegment>& segments,
              const TranscriptionSegment& segment) {
  // Segments match by exact equality of start time alone.
  return std::any_of(segments.begin(), segments.end(),
                     [&](const TranscriptionSegment& s) { return s.start == segment.start; });
}

}  // namespace telvari
