// Splitting text at the occurrences of a plain text or a regular expression.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::text {
class Regex;
}

namespace morvane {

enum class SplitDelimiterBehavior {
  withoutSeparators,
  separatorsAsPieces,
  mergedWithPrevious,
  mergedWithNext
};

// What a split searches for: a plain text, or a compiled regular expression.
class SplitSearch {
 public:
  explicit SplitSearch(std::string_view plain) : plain_(plain) {}
  explicit SplitSearch(const platform::text::Regex& regex) : regex_(&regex) {}

  // Byte ranges of the successive occurrences (never overlapping; empty occurrences advance one
  // scalar).
  std::vector<std::pair<std::size_t, std::size_t>> ranges(std::string_view text) const;

 private:
  std::string_view plain_;
  const platform::text::Regex* regex_ = nullptr;
};

// The non-empty stretches between occurrences, with each occurrence as a piece when
// includeSeparators.
std::vector<std::string> splitText(std::string_view text, const SplitSearch& search,
                                   bool includeSeparators);

std::vector<std::string> splitText(std::string_view text, const SplitSearch& search,
                                   SplitDelimiterBehavior behavior);

}  // namespace morvane
