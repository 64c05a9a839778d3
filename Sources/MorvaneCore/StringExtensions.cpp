/*
 * Trims characters and finds cut points in UTF-8 text through ICU. Strings are converted to
 * UTF-16, split into extended grapheme clusters by a root-locale character break iterator,
 * compared after NFC normalisation, and turned back into UTF-8. lastNaturalBoundary cuts after the
 * last mark of each group in turn and falls back to cutting before the last space.
 */
#include "MorvaneCore/StringExtensions.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <string_view>

namespace morvane {
namespace {

// The characters of `text`, in order.
std::vector<icu::UnicodeString> characters(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> iterator(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::vector<icu::UnicodeString> result;
  // If the break iterator cannot be made, the text has no characters. Trimming then leaves it
  // unchanged and no boundary is found.
  if (U_FAILURE(status)) return result;
  iterator->setText(text);
  int32_t start = iterator->first();
  for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE;
       start = end, end = iterator->next()) {
    // A copy: the caller's text is often a temporary.
    result.emplace_back(text, start, end - start);
  }
  return result;
}

icu::UnicodeString canonical(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  // On any normalisation failure the text is compared as given.
  if (U_FAILURE(status)) return text;
  icu::UnicodeString result = nfc->normalize(text, status);
  return U_SUCCESS(status) ? result : text;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string result;
  text.toUTF8String(result);
  return result;
}

// The text of characters [0, end) with white space and newlines removed from both ends.
std::string trimmedPrefix(const std::vector<icu::UnicodeString>& chars, size_t end) {
  icu::UnicodeString prefix;
  for (size_t i = 0; i < end; ++i) prefix += chars[i];
  int32_t first = 0;
  int32_t last = prefix.length();
  // Steps by code point rather than UTF-16 unit, so a surrogate pair is never split.
  while (first < last && u_isUWhiteSpace(prefix.char32At(first))) {
    first = prefix.moveIndex32(first, 1);
  }
  while (last > first) {
    int32_t previous = prefix.moveIndex32(last, -1);
    if (!u_isUWhiteSpace(prefix.char32At(previous))) break;
    last = previous;
  }
  return utf8(prefix.tempSubStringBetween(first, last));
}

// Index just past the last character that is one of `marks`, or 0 when there is none.
size_t endAfterLast(const std::vector<icu::UnicodeString>& chars, std::u16string_view marks) {
  for (size_t i = chars.size(); i > 0; --i) {
    const icu::UnicodeString& c = chars[i - 1];
    // Only single-unit characters can be marks, so a mark joined with a combining sign in one
    // cluster is not counted.
    if (c.length() == 1 && marks.find(c.charAt(0)) != std::u16string_view::npos) return i;
  }
  return 0;
}

// Sentence ends are tried before clause marks; the order of this array sets that priority.
constexpr std::array<std::u16string_view, 2> markGroups = {u".!?\n", u",;:-\u2013"};

// `text` without up to `upto` characters equal to `character` at its start or end.
std::string trimming(const std::string& text, const std::string& character, int upto,
                     bool fromEnd) {
  if (upto <= 0) return text;
  std::vector<icu::UnicodeString> chars = characters(icu::UnicodeString::fromUTF8(text));
  icu::UnicodeString target = canonical(icu::UnicodeString::fromUTF8(character));
  size_t removed = 0;
  while (removed < static_cast<size_t>(upto) && removed < chars.size() &&
         canonical(chars[fromEnd ? chars.size() - 1 - removed : removed]) == target) {
    ++removed;
  }
  if (removed == 0) return text;
  icu::UnicodeString result;
  // Copies the kept characters, which lie after the removed run or before it depending on the
  // side.
  for (size_t i = fromEnd ? 0 : removed; i < (fromEnd ? chars.size() - removed : chars.size()); ++i)
    result += chars[i];
  return utf8(result);
}

}  // namespace

std::string trimmingFromEnd(const std::string& text, const std::string& character, int upto) {
  return trimming(text, character, upto, /*fromEnd=*/true);
}

std::string trimmingFromStart(const std::string& text, const std::string& character, int upto) {
  return trimming(text, character, upto, /*fromEnd=*/false);
}

std::optional<std::string> lastNaturalBoundary(
    const std::string& text, int minTokenCount,
    const std::function<std::vector<int>(const std::string&)>& encode) {
  std::vector<icu::UnicodeString> chars = characters(icu::UnicodeString::fromUTF8(text));
  auto longEnough = [&](const std::string& candidate) {
    return static_cast<int>(encode(candidate).size()) >= minTokenCount;
  };
  for (std::u16string_view group : markGroups) {
    size_t end = endAfterLast(chars, group);
    if (end == 0) continue;
    std::string candidate = trimmedPrefix(chars, end);
    // A candidate that is too short moves on to the next group instead of ending the search.
    if (longEnough(candidate)) return candidate;
  }
  size_t afterSpace = endAfterLast(chars, u" ");
  if (afterSpace == 0) return std::nullopt;
  // afterSpace - 1 cuts just before the last space; for "one two" the prefix is "one".
  std::string candidate = trimmedPrefix(chars, afterSpace - 1);
  if (longEnough(candidate)) return candidate;
  return std::nullopt;
}

}  // namespace morvane
