#include "MorvaneCore/Tokenizers/PreTokenizers/SplitPreTokenizer.h"

#include "MorvaneCore/Tokenizers/TextSplitting.h"

namespace morvane {

// Splits at a plain or regular-expression pattern through the shared splitter, or returns the text
// as one piece when there is no pattern. invert is read only for a plain pattern.
std::vector<std::string> SplitPreTokenizer::preTokenize(std::string_view text,
                                                        const PreTokenizerOptions&) const {
  if (!pattern_) return {std::string(text)};
  if (const auto* plain = std::get_if<PlainPattern>(&*pattern_)) {
    return splitText(text, SplitSearch(plain->text), /*includeSeparators=*/!invert_);
  }
  return splitText(text, SplitSearch(std::get<platform::text::Regex>(*pattern_)),
                   /*includeSeparators=*/true);
}

}  // namespace morvane
