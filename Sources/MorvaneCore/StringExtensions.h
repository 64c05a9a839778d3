// Text operations shared by the tokenizer decoders and the engine. Characters are extended
// grapheme clusters, compared by canonical equivalence.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// `text` with up to `upto` copies of `character` removed from its end; unchanged for upto <= 0.
std::string trimmingFromEnd(const std::string& text, const std::string& character, int upto);
// The same at the start of `text`.
std::string trimmingFromStart(const std::string& text, const std::string& character, int upto);

// A prefix of `text` ending at its last sentence end (. ! ? or line feed), else its last clause
// mark
// (, ; : - or en dash), else before its last space, trimmed of white space, and accepted only when
// `encode` gives it at least `minTokenCount` ids; nothing when no candidate is long enough.
std::optional<std::string> lastNaturalBoundary(
    const std::string& text, int minTokenCount,
    const std::function<std::vector<int>(const std::string&)>& encode);

}  // namespace morvane
