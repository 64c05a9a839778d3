/*
 * Finds split points in UTF-8 text and cuts the text into pieces around them. SplitSearch::ranges
 * gives the byte ranges of each occurrence, either from a compiled regex or from a plain-text
 * search. Both splitText overloads read those ranges in order, keeping a cursor into the text. The
 * boolean overload either drops the occurrences or keeps them as pieces of their own. The behavior
 * overload maps the first two behaviors onto it and handles the merged behaviors itself by
 * choosing one cut point per occurrence.
 */
#include "MorvaneCore/Tokenizers/TextSplitting.h"

#include "Platform/Text/Regex.h"
#include "Platform/Text/Utf8.h"

namespace morvane {

std::vector<std::pair<std::size_t, std::size_t>> SplitSearch::ranges(std::string_view text) const {
  // A regex, when set, does the whole search and the plain text is ignored.
  if (regex_ != nullptr) return regex_->ranges(text);
  std::vector<std::pair<std::size_t, std::size_t>> found;
  // Each scalar start gets a zero-length range, so "ab" gives (0,0),(1,1) and splitText then
  // yields "a" and "b".
  if (plain_.empty()) {
    // An empty pattern occurs before every scalar; the caller's pieces then are the scalars.
    for (std::size_t i = 0; i < text.size(); i += platform::text::decodeScalar(text, i).length)
      found.emplace_back(i, i);
    return found;
  }
  // The search resumes past the whole match, so matches never overlap: "aa" in "aaa" is found only
  // at 0.
  for (std::size_t at = text.find(plain_); at != std::string_view::npos;
       at = text.find(plain_, at + plain_.size())) {
    found.emplace_back(at, at + plain_.size());
  }
  return found;
}

std::vector<std::string> splitText(std::string_view text, const SplitSearch& search,
                                   bool includeSeparators) {
  std::vector<std::string> pieces;
  std::size_t position = 0;
  for (const auto& [start, end] : search.ranges(text)) {
    // Zero-length occurrences and occurrences at the cursor add no empty piece.
    if (start > position) pieces.emplace_back(text.substr(position, start - position));
    if (includeSeparators && end > start) pieces.emplace_back(text.substr(start, end - start));
    // max keeps the cursor from moving back if a range ends before it.
    position = std::max(position, end);
  }
  // The text after the last occurrence is the final piece; nothing is added when it is empty.
  if (position < text.size()) pieces.emplace_back(text.substr(position));
  return pieces;
}

std::vector<std::string> splitText(std::string_view text, const SplitSearch& search,
                                   SplitDelimiterBehavior behavior) {
  switch (behavior) {
    case SplitDelimiterBehavior::withoutSeparators:
      return splitText(text, search, /*includeSeparators=*/false);
    case SplitDelimiterBehavior::separatorsAsPieces:
      return splitText(text, search, /*includeSeparators=*/true);
    case SplitDelimiterBehavior::mergedWithPrevious:
    case SplitDelimiterBehavior::mergedWithNext:
      break;
  }
  // Each occurrence adds a single cut: at its end when it joins the previous piece, at its start
  // when it joins the next. With "," in "a,b", mergedWithPrevious gives "a," and "b", and
  // mergedWithNext gives "a" and ",b".
  const bool withPrevious = behavior == SplitDelimiterBehavior::mergedWithPrevious;
  std::vector<std::string> pieces;
  std::size_t position = 0;
  for (const auto& [start, end] : search.ranges(text)) {
    const std::size_t cut = withPrevious ? end : start;
    if (cut > position) pieces.emplace_back(text.substr(position, cut - position));
    position = std::max(position, cut);
  }
  if (position < text.size()) pieces.emplace_back(text.substr(position));
  return pieces;
}

}  // namespace morvane
