// Scalar-wise walks over UTF-8 text shared by the tokenizer components.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

struct Scalar {
  char32_t value;
  std::string_view text;  // its UTF-8 bytes in the source
};

// The scalars of `text`; an ill-formed subpart is one U+FFFD scalar.
std::vector<Scalar> scalarsOf(std::string_view text);

// `text` without the leading (trailing) run of scalars that satisfy `predicate`.
std::string_view trimLeading(std::string_view text, const std::function<bool(char32_t)>& predicate);
std::string_view trimTrailing(std::string_view text,
                              const std::function<bool(char32_t)>& predicate);

// The first scalar of `text` (U+FFFD for ill-formed or empty text).
char32_t firstScalar(std::string_view text);

// Space separators (Zs) and the tab: the white space that splits words in these tokenizers.
bool isSpaceOrTab(char32_t scalar);

// A CJK ideograph of the ranges that get spaces around them.
bool isChineseCharacter(char32_t scalar);

// The text with one space on each side of every CJK ideograph.
std::string spaceChineseCharacters(std::string_view text);

// The character classes below, and the NFKC forms of the precompiled normalizer, follow
// Unicode 8.0, not the system's newer tables: the ids that tokenizer files are expected to give
// were computed with 8.0 tables, so a character assigned later counts as unassigned and the few
// whose category changed since keep their old one.

// Assigned by Unicode 8.0.
bool isAssignedInTables(char32_t scalar);

// Punctuation categories plus the ASCII symbols that count as punctuation.
bool isBertPunctuation(char32_t scalar);

// Control, format, private-use and surrogate characters other than the tab, line feed and carriage
// return (which are white space): the characters text cleaning drops.
bool isBertControl(char32_t scalar);

// The text in NFD form without its nonspacing marks (not recomposed).
std::string stripAccents(std::string_view text);

}  // namespace morvane
