/*
 * Wraps token texts in RoBERTa's start and separator tokens, optionally trimming white space from
 * each token first; the special tokens are added whether or not the caller asked for them.
 */
#include "MorvaneCore/Tokenizers/PostProcessors/RobertaProcessing.h"

#include "MorvaneCore/Tokenizers/UnicodeScalars.h"
#include "Platform/Text/Unicode.h"

namespace morvane {

std::string RobertaProcessing::trim(const std::string& token) const {
  // Without a prefix space, every character isSpaceOrTab matches is removed from both ends.
  if (!options_.addPrefixSpace) {
    return std::string(trimTrailing(trimLeading(token, isSpaceOrTab), isSpaceOrTab));
  }
  // Keep one white-space character at each end: the last of the leading run, the first of the
  // trailing run.
  const auto scalars = scalarsOf(token);
  std::size_t first = 0;
  // With three leading spaces before "ab", first stops at index 2, so one space remains; a token
  // made only of white space keeps exactly one character.
  while (first + 1 < scalars.size() && platform::text::isWhiteSpace(scalars[first].value) &&
         platform::text::isWhiteSpace(scalars[first + 1].value)) {
    ++first;
  }
  std::size_t last = scalars.size();
  // The bound last > first + 1 keeps at least one scalar and stops the trailing pass from removing
  // the space the leading pass kept.
  while (last > first + 1 && platform::text::isWhiteSpace(scalars[last - 1].value) &&
         platform::text::isWhiteSpace(scalars[last - 2].value)) {
    --last;
  }
  std::string out;
  for (std::size_t i = first; i < last; ++i) out.append(scalars[i].text);
  return out;
}

std::vector<std::string> RobertaProcessing::postProcess(const std::vector<std::string>& tokens,
                                                        const std::vector<std::string>* tokensPair,
                                                        bool) const {
  const auto place = [&](const std::vector<std::string>& sequence,
                         std::vector<std::string>& result) {
    for (const auto& token : sequence) result.push_back(options_.trimOffset ? trim(token) : token);
  };
  std::vector<std::string> result{options_.cls};
  place(tokens, result);
  result.push_back(options_.sep);
  if (tokensPair != nullptr && !tokensPair->empty()) {
    result.push_back(options_.sep);
    place(*tokensPair, result);
    result.push_back(options_.sep);
  }
  return result;
}

}  // namespace morvane
