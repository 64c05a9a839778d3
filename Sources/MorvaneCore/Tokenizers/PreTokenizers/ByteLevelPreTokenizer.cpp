/*
 * Cuts text with the byte-level pattern, or keeps it whole when useRegex is off. It then rewrites
 * every byte of each piece through the byte encoder table, giving one encoded string per piece.
 */
#include "MorvaneCore/Tokenizers/PreTokenizers/ByteLevelPreTokenizer.h"

#include "MorvaneCore/Tokenizers/ByteTables.h"

namespace morvane {

ByteLevelPreTokenizer::ByteLevelPreTokenizer(Options options)
    : options_(options), re_(std::string(byteLevelSplitPattern)) {}

std::vector<std::string> ByteLevelPreTokenizer::preTokenize(std::string_view text,
                                                            const PreTokenizerOptions&) const {
  std::vector<std::string_view> pieces;
  if (options_.useRegex) {
    for (const auto& [start, end] : re_.ranges(text))
      pieces.push_back(text.substr(start, end - start));
  } else {
    pieces.push_back(text);
  }

  const auto& encoder = byteEncoder();
  std::vector<std::string> encoded;
  encoded.reserve(pieces.size());
  for (const std::string_view piece : pieces) {
    std::string out;
    out.reserve(piece.size() * 2 + 2);
    // The prefix check runs on every piece, not only the first. An empty piece, or one not
    // starting with a space, gets an encoded space in front.
    if (options_.addPrefixSpace && (piece.empty() || piece.front() != ' '))
      out.append(encoder[' ']);
    for (const char byte : piece) out.append(encoder[static_cast<unsigned char>(byte)]);
    encoded.push_back(std::move(out));
  }
  return encoded;
}

}  // namespace morvane
