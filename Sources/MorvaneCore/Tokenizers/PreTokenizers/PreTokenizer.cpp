/*
 * Runs the single-text override on each text in order and moves the resulting pieces onto one flat
 * list. An empty list gives no pieces.
 */
#include "MorvaneCore/Tokenizers/PreTokenizers/PreTokenizer.h"

namespace morvane {

std::vector<std::string> PreTokenizer::preTokenize(const std::vector<std::string>& texts,
                                                   const PreTokenizerOptions& options) const {
  std::vector<std::string> pieces;
  for (const auto& text : texts) {
    auto more = preTokenize(std::string_view(text), options);
    pieces.insert(pieces.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
  }
  return pieces;
}

}  // namespace morvane
