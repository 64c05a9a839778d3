#include "MorvaneCore/Tokenizers/PreTokenizers/MatchingPreTokenizers.h"

namespace morvane {

std::vector<std::string> MatchingPreTokenizer::preTokenize(std::string_view text,
                                                           const PreTokenizerOptions&) const {
  std::vector<std::string> pieces;
  for (const auto& [start, end] : re_.ranges(text))
    pieces.emplace_back(text.substr(start, end - start));
  return pieces;
}

PunctuationPreTokenizer::PunctuationPreTokenizer()
    : MatchingPreTokenizer(
          R"([^\p{P}\u0021-\u002F\u003A-\u0040\u005B-\u0060\u007B-\u007E]+|[\p{P}\u0021-\u002F\u003A-\u0040\u005B-\u0060\u007B-\u007E]+)") {
}

DigitsPreTokenizer::DigitsPreTokenizer(bool individualDigits)
    : MatchingPreTokenizer(individualDigits ? R"([^\d]+|\d)" : R"([^\d]+|\d+)") {}

WhitespacePreTokenizer::WhitespacePreTokenizer() : MatchingPreTokenizer(R"(\S+)") {}

BertPreTokenizer::BertPreTokenizer()
    : MatchingPreTokenizer(
          R"([^\s\p{P}\u0021-\u002F\u003A-\u0040\u005B-\u0060\u007B-\u007E]+|[\p{P}\u0021-\u002F\u003A-\u0040\u005B-\u0060\u007B-\u007E])") {
}

}  // namespace morvane
