// Compiles tokenizer-file regular expressions with PCRE2 in UTF and UCP mode and runs them. The
// macro must come before pcre2.h to pick the 8-bit API. translatePattern rewrites the dialect
// first; the compiled code sits in a shared Compiled, so copies of a Regex share it. matches,
// ranges and replaceAll all go through forEachMatch, which walks successive matches with one
// match-data block.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "Platform/Text/Regex.h"

#include <pcre2.h>

#include <cctype>

#include "Platform/Text/TextError.h"
#include "Platform/Text/Utf8.h"

namespace platform::text {

namespace {

std::string pcre2Message(int code) {
  PCRE2_UCHAR buffer[256];
  pcre2_get_error_message(code, buffer, sizeof buffer);
  return reinterpret_cast<const char*>(buffer);
}

bool isHexDigits(std::string_view text, std::size_t offset, std::size_t count) {
  if (offset + count > text.size()) return false;
  for (std::size_t i = offset; i < offset + count; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace

std::string translatePattern(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 16);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c != '\\' || i + 1 == pattern.size()) {
      out.push_back(c);
      continue;
    }
    const char next = pattern[i + 1];
    if (next == 'Q') {
      // Quoted text is literal in both dialects; copy it through untouched.
      const std::size_t close = pattern.find("\\E", i + 2);
      const std::size_t end = close == std::string_view::npos ? pattern.size() : close + 2;
      out.append(pattern.substr(i, end - i));
      i = end - 1;
    } else if (next == 'u' && isHexDigits(pattern, i + 2, 4)) {
      out.append("\\x{").append(pattern.substr(i + 2, 4)).append("}");
      i += 5;
    } else if (next == 'U' && isHexDigits(pattern, i + 2, 8)) {
      out.append("\\x{").append(pattern.substr(i + 2, 8)).append("}");
      i += 9;
    } else if (next == 's') {
      out.append("\\p{White_Space}");
      ++i;
    } else if (next == 'S') {
      out.append("\\P{White_Space}");
      ++i;
    } else {
      out.push_back(c);
      out.push_back(next);
      ++i;
    }
  }
  return out;
}

struct Regex::Compiled {
  pcre2_code* code = nullptr;
  ~Compiled() { pcre2_code_free(code); }
};

// Scans down from the highest group and stops at the first that took part; group 0 is never
// tested.
std::size_t Regex::Match::lastParticipatingGroup() const {
  for (std::size_t group = groups.size() - 1; group > 0; --group) {
    if (groups[group].first != unset) return group;
  }
  return 0;
}

Regex::Regex(std::string_view pattern) : pattern_(pattern) {
  const std::string translated = translatePattern(pattern);
  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
      pcre2_compile_context_create(nullptr), pcre2_compile_context_free);
  // Any Unicode line terminator ends a line, so "." skips the same characters as in the files'
  // dialect.
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANY);
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  // The code goes into Compiled at once, so its destructor frees it if anything later throws.
  auto compiled = std::make_shared<Compiled>();
  compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                                 PCRE2_UTF | PCRE2_UCP, &errorCode, &errorOffset, context.get());
  if (compiled->code == nullptr) {
    throw TextError(TextError::Case::invalidPattern,
                    "cannot compile the regular expression '" + pattern_ + "' at offset " +
                        std::to_string(errorOffset) + ": " + pcre2Message(errorCode));
  }
  // Without JIT support the interpreter runs the same pattern, only slower.
  pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE);
  compiled_ = std::move(compiled);
}

// Pattern "x*" on "ab" matches empty at 0, 1 and 2. Each empty match steps one scalar on, and the
// one at the end of the text ends the loop.
template <class Found>
void Regex::forEachMatch(std::string_view text, Found&& found) const {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(compiled_->code, nullptr), pcre2_match_data_free);
  std::size_t offset = 0;
  uint32_t options = 0;
  // "<=" lets the search try an empty match at the very end of the text.
  while (offset <= text.size()) {
    const int result = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(text.data()),
                                   text.size(), offset, options, data.get(), nullptr);
    if (result == PCRE2_ERROR_NOMATCH) break;
    if (result < 0) {
      throw TextError(TextError::Case::matchFailed, "matching the regular expression '" + pattern_ +
                                                        "' failed: " + pcre2Message(result));
    }
    // Only the first match needs the UTF check; later offsets lie on scalar boundaries of checked
    // text.
    options = PCRE2_NO_UTF_CHECK;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    const std::size_t start = ovector[0];
    const std::size_t end = ovector[1];
    // The count passed is the number of offset pairs, one per group, group 0 included.
    found(ovector, pcre2_get_ovector_count(data.get()));
    if (end != start) {
      offset = end;
    } else if (end < text.size()) {
      offset = end + decodeScalar(text, end).length;
    } else {
      break;
    }
  }
}

std::vector<Regex::Match> Regex::matches(std::string_view text) const {
  std::vector<Match> found;
  forEachMatch(text, [&](const PCRE2_SIZE* ovector, uint32_t pairs) {
    Match match;
    match.groups.reserve(pairs);
    for (uint32_t group = 0; group < pairs; ++group) {
      const PCRE2_SIZE start = ovector[2 * group];
      // PCRE2_UNSET is mapped to unset in both halves of the pair, so callers test only first.
      match.groups.emplace_back(start == PCRE2_UNSET ? unset : start,
                                start == PCRE2_UNSET ? unset : ovector[2 * group + 1]);
    }
    found.push_back(std::move(match));
  });
  return found;
}

std::vector<std::pair<std::size_t, std::size_t>> Regex::ranges(std::string_view text) const {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  forEachMatch(text, [&](const PCRE2_SIZE* ovector, uint32_t) {
    found.emplace_back(ovector[0], ovector[1]);
  });
  return found;
}

// With groups 0 to 2, "$12" gives group 1 and then a literal "2". "\$" gives "$". A group that is
// absent or took no part adds nothing. A "$" not followed by a digit is copied.
std::string Regex::replaceAll(std::string_view text, std::string_view replacementTemplate) const {
  std::string out;
  std::size_t position = 0;
  for (const Match& match : matches(text)) {
    out.append(text.substr(position, match.start() - position));
    for (std::size_t i = 0; i < replacementTemplate.size(); ++i) {
      const char c = replacementTemplate[i];
      if (c == '\\' && i + 1 < replacementTemplate.size()) {
        out.push_back(replacementTemplate[++i]);
      } else if (c == '$' && i + 1 < replacementTemplate.size() &&
                 std::isdigit(static_cast<unsigned char>(replacementTemplate[i + 1]))) {
        // Take digits while they still name an existing group.
        std::size_t group = static_cast<std::size_t>(replacementTemplate[++i] - '0');
        while (i + 1 < replacementTemplate.size() &&
               std::isdigit(static_cast<unsigned char>(replacementTemplate[i + 1])) &&
               group * 10 + static_cast<std::size_t>(replacementTemplate[i + 1] - '0') <
                   match.groups.size()) {
          group = group * 10 + static_cast<std::size_t>(replacementTemplate[++i] - '0');
        }
        // Rechecked because a single digit can name a group beyond the last one.
        if (group < match.groups.size() && match.groups[group].first != unset) {
          out.append(text.substr(match.groups[group].first,
                                 match.groups[group].second - match.groups[group].first));
        }
      } else {
        out.push_back(c);
      }
    }
    position = match.end();
  }
  out.append(text.substr(position));
  return out;
}

std::string Regex::escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size() * 2);
  for (const char c : literal) {
    const auto byte = static_cast<unsigned char>(c);
    // Only ASCII marks are escaped; "a.b" becomes "a\.b", while "_", space and UTF-8 bytes at or
    // above 0x80 pass unchanged.
    if (byte < 0x80 && !std::isalnum(byte) && c != '_' && c != ' ') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace platform::text
