/*
 * Feeds the whole text, as one piece, through each member in turn; each member cuts every piece
 * the previous one made.
 */
#include "MorvaneCore/Tokenizers/PreTokenizers/PreTokenizerSequence.h"

namespace morvane {

std::vector<std::string> PreTokenizerSequence::preTokenize(
    std::string_view text, const PreTokenizerOptions& options) const {
  std::vector<std::string> pieces{std::string(text)};
  for (const auto& preTokenizer : preTokenizers_)
    pieces = preTokenizer->preTokenize(pieces, options);
  return pieces;
}

}  // namespace morvane
