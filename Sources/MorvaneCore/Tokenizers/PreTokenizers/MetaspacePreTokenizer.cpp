/*
 * Replaces every space byte by the string replacement, may put one more marker in front, and cuts
 * the text so that each marker begins a new piece.
 */
#include "MorvaneCore/Tokenizers/PreTokenizers/MetaspacePreTokenizer.h"

#include "MorvaneCore/Tokenizers/TextSplitting.h"

namespace morvane {

MetaspacePreTokenizer::MetaspacePreTokenizer(Options options)
    : options_(std::move(options)),
      replacementPattern_(platform::text::Regex::escape(options_.replacement)) {}

std::vector<std::string> MetaspacePreTokenizer::preTokenize(
    std::string_view text, const PreTokenizerOptions& options) const {
  std::string replaced;
  replaced.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == ' ') {
      replaced.append(options_.stringReplacement);
    } else {
      replaced.push_back(c);
    }
  }

  // Under the "first" scheme, only text passed with the firstSection option can get the prefix.
  const bool prefixAllowed = options_.prependScheme == PrependScheme::always ||
                             (options_.prependScheme == PrependScheme::first &&
                              options.contains(PreTokenizerOption::firstSection));
  std::string prefixed;
  if (options_.addPrefixSpace && !replaced.starts_with(options_.replacement) && prefixAllowed) {
    prefixed = options_.stringReplacement;
  }
  prefixed.append(replaced);
  // The pattern is the escaped marker, so it matches literally. With marker "▁" and the prefix
  // allowed, "a b" becomes "▁a▁b" and is cut into "▁a" and "▁b".
  return splitText(prefixed, SplitSearch(replacementPattern_),
                   SplitDelimiterBehavior::mergedWithNext);
}

}  // namespace morvane
