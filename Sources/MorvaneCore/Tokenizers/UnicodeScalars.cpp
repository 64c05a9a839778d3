/*
 * Walks UTF-8 text one scalar at a time for the tokenizers, each step decoding at a byte offset
 * and advancing by the decoded length. The BERT character classes go through tableClass, which
 * first applies a fixed list of characters whose category changed, then treats characters assigned
 * after Unicode 8.0 as other, so results follow those older tables, not the system's.
 */
#include "MorvaneCore/Tokenizers/UnicodeScalars.h"

#include <utility>

#include "Platform/Text/Unicode.h"
#include "Platform/Text/Utf8.h"

namespace morvane {

namespace text = platform::text;

std::vector<Scalar> scalarsOf(std::string_view source) {
  std::vector<Scalar> scalars;
  // Each scalar takes at least one byte, so the byte count bounds the scalar count.
  scalars.reserve(source.size());
  for (std::size_t i = 0; i < source.size();) {
    const auto decoded = text::decodeScalar(source, i);
    // Each view points into source, so the result is valid only while source's storage lives.
    scalars.push_back({decoded.scalar, source.substr(i, decoded.length)});
    i += decoded.length;
  }
  return scalars;
}

std::string_view trimLeading(std::string_view source,
                             const std::function<bool(char32_t)>& predicate) {
  std::size_t i = 0;
  // Stops at the first scalar that fails the predicate; if all match, the result is empty.
  while (i < source.size()) {
    const auto decoded = text::decodeScalar(source, i);
    if (!predicate(decoded.scalar)) break;
    i += decoded.length;
  }
  return source.substr(i);
}

std::string_view trimTrailing(std::string_view source,
                              const std::function<bool(char32_t)>& predicate) {
  // end marks the byte just past the last non-matching scalar. For "ab  " with a space predicate
  // it ends at 2, giving "ab"; all matching leaves 0, an empty view.
  std::size_t end = 0;
  for (std::size_t i = 0; i < source.size();) {
    const auto decoded = text::decodeScalar(source, i);
    i += decoded.length;
    if (!predicate(decoded.scalar)) end = i;
  }
  return source.substr(0, end);
}

// Empty text gives the replacement character and is never decoded.
char32_t firstScalar(std::string_view source) {
  return source.empty() ? text::replacementCharacter : text::decodeScalar(source, 0).scalar;
}

bool isSpaceOrTab(char32_t scalar) {
  return scalar == U'\t' || text::generalCategory(scalar) == text::GeneralCategory::spaceSeparator;
}

bool isChineseCharacter(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

std::string spaceChineseCharacters(std::string_view source) {
  std::string out;
  // Sixteen spare bytes is only a starting guess; each ideograph adds two bytes, and the string
  // grows beyond that as needed.
  out.reserve(source.size() + 16);
  for (std::size_t i = 0; i < source.size();) {
    const auto decoded = text::decodeScalar(source, i);
    const std::string_view scalar = source.substr(i, decoded.length);
    // "a中b" becomes "a 中 b"; two adjacent ideographs get two spaces between them.
    if (isChineseCharacter(decoded.scalar)) {
      out.append(" ").append(scalar).append(" ");
    } else {
      out.append(scalar);
    }
    i += decoded.length;
  }
  return out;
}

bool isAssignedInTables(char32_t c) {
  const text::UnicodeVersion age = text::unicodeAge(c);
  // A major version of 0 means no age, that is unassigned; otherwise the age must not exceed 8.0.
  return age.major != 0 && age <= text::UnicodeVersion{8, 0};
}

namespace {

// The classes of the Unicode 8.0 tables that tokenizer files were made with, as far as the
// tokenizers ask.
enum class TableClass { nonspacingMark, punctuation, control, other };

// Characters whose category has changed since Unicode 8.0, with their class then.
constexpr std::pair<char32_t, TableClass> changedSinceTables[] = {
    {0x166D, TableClass::punctuation},     // a symbol now
    {0x1734, TableClass::nonspacingMark},  // a spacing mark now
    {0x1885, TableClass::other},           // letters then, nonspacing marks now
    {0x1886, TableClass::other},
    {0xA9BD, TableClass::other},         // a spacing mark then, a nonspacing mark now
    {0x111C9, TableClass::punctuation},  // a nonspacing mark now
};

// Only nonspacing marks keep a mark class; spacing and enclosing marks count as other.
TableClass todaysClass(char32_t c) {
  switch (text::generalCategory(c)) {
    case text::GeneralCategory::mark:
      return text::isNonspacingMark(c) ? TableClass::nonspacingMark : TableClass::other;
    case text::GeneralCategory::punctuation:
      return TableClass::punctuation;
    case text::GeneralCategory::control:
    case text::GeneralCategory::format:
    case text::GeneralCategory::privateUse:
    case text::GeneralCategory::surrogate:
      return TableClass::control;
    default:
      return TableClass::other;
  }
}

TableClass tableClass(char32_t c) {
  for (const auto& [scalar, then] : changedSinceTables) {
    // A listed character keeps its listed class whatever today's tables and its age say.
    if (c == scalar) return then;
  }
  const TableClass today = todaysClass(c);
  // A character in a class other than other that came after 8.0 drops to other: punctuation added
  // later is not punctuation here.
  return today == TableClass::other || isAssignedInTables(c) ? today : TableClass::other;
}

}  // namespace

bool isBertPunctuation(char32_t c) {
  // The ASCII ranges count as punctuation whatever their category.
  if ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
      (c >= 0x7B && c <= 0x7E)) {
    return true;
  }
  // Below 0x80 only the ranges above count, so the table lookup is for non-ASCII scalars only.
  return c >= 0x80 && tableClass(c) == TableClass::punctuation;
}

bool isBertControl(char32_t c) {
  // Tab, line feed and carriage return are tested first and are never control, though their
  // category is.
  if (c == U'\t' || c == U'\n' || c == U'\r') return false;
  // ASCII from 0x20 up to but not including 0x7F is never control; 0x7F itself goes to the table
  // lookup.
  if (c >= 0x20 && c < 0x7F) return false;
  return tableClass(c) == TableClass::control;
}

std::string stripAccents(std::string_view source) {
  // NFD splits a precomposed letter into a base and combining marks, so "é" becomes "e" plus a
  // mark, and the loop keeps only "e".
  const std::string decomposed = text::normalize(source, text::NormalizationForm::nfd);
  std::string out;
  out.reserve(decomposed.size());
  for (std::size_t i = 0; i < decomposed.size();) {
    const auto decoded = text::decodeScalar(decomposed, i);
    // Scalars below 0x300 are kept without a lookup; others go only if their 8.0 class is
    // nonspacing mark.
    if (decoded.scalar < 0x300 || tableClass(decoded.scalar) != TableClass::nonspacingMark) {
      out.append(decomposed, i, decoded.length);
    }
    i += decoded.length;
  }
  return out;
}

}  // namespace morvane
