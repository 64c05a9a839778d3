// Regular expressions written in the dialect of tokenizer files, run by PCRE2 (UTF, UCP, JIT).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

class Regex {
 public:
  static constexpr std::size_t unset = static_cast<std::size_t>(-1);

  // Byte ranges of the whole match (group 0) and of each capture group; `unset` for groups that
  // took no part.
  struct Match {
    std::vector<std::pair<std::size_t, std::size_t>> groups;

    std::size_t start() const { return groups[0].first; }
    std::size_t end() const { return groups[0].second; }
    // The highest-numbered group that took part (0 when none did).
    std::size_t lastParticipatingGroup() const;
  };

  // Throws TextError(invalidPattern) when the pattern does not compile.
  explicit Regex(std::string_view pattern);

  const std::string& pattern() const { return pattern_; }

  // Successive non-overlapping matches; after an empty match the search resumes one scalar later.
  // Throws TextError(matchFailed) when matching fails (for example on ill-formed UTF-8).
  std::vector<Match> matches(std::string_view text) const;
  // The same matches as byte ranges of the whole match only, for callers that need no groups.
  std::vector<std::pair<std::size_t, std::size_t>> ranges(std::string_view text) const;

  // Every match replaced by `replacementTemplate`, in which "$n" stands for group n and "\"
  // escapes.
  std::string replaceAll(std::string_view text, std::string_view replacementTemplate) const;

  // A pattern that matches `literal` exactly.
  static std::string escape(std::string_view literal);

 private:
  struct Compiled;
  // Calls `found(ovector)` for each successive match; the vector holds the group offsets.
  template <class Found>
  void forEachMatch(std::string_view text, Found&& found) const;
  std::string pattern_;
  std::shared_ptr<const Compiled> compiled_;
};

// The pattern rewritten from the tokenizer files' dialect into PCRE2's.
std::string translatePattern(std::string_view pattern);

}  // namespace platform::text
