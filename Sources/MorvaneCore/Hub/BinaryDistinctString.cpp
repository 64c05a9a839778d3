/*
 * Implements the character-level operations of BinaryDistinctString on top of its raw UTF-16
 * units. Each such operation first makes the units well formed, then asks ICU's root-locale
 * character break iterator for the grapheme cluster boundaries, and counts or cuts by them.
 * Prefix, suffix and replacement work on units, so they can match part of a character. Character
 * positions handed out by count() are the ones slice() accepts, because both take their boundaries
 * from the same helper.
 */
#include "MorvaneCore/Hub/BinaryDistinctString.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <memory>
#include <stdexcept>

#include "MorvaneCore/Hub/Utf16.h"

namespace morvane {
namespace {

// Unit offsets of the character boundaries of `units`, from 0 to units.size().
std::vector<int32_t> characterBoundaries(const std::u16string& units) {
  UErrorCode status = U_ZERO_ERROR;
  // One iterator per thread, created on the first call and reused afterwards, so threads never
  // share one iterator's text position; `status` only matters on that first call.
  thread_local std::unique_ptr<icu::BreakIterator> iterator(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::vector<int32_t> boundaries{0};
  // When ICU cannot create the iterator, the whole text counts as a single character.
  if (!iterator) return {0, static_cast<int32_t>(units.size())};
  // A read-only alias of the caller's units with no copy, so `units` must stay alive while the
  // iterator walks it, which holds within this function.
  icu::UnicodeString text(false, units.data(), static_cast<int32_t>(units.size()));
  iterator->setText(text);
  iterator->first();
  // next() yields every boundary after 0 up to the length; for "e" plus a combining acute and then
  // "x" (3 units) the result is {0, 2, 3}, which is two characters.
  for (int32_t b = iterator->next(); b != icu::BreakIterator::DONE; b = iterator->next()) {
    boundaries.push_back(b);
  }
  return boundaries;
}

[[noreturn]] void outOfBounds() {
  throw std::out_of_range("Index out of bounds");
}

}  // namespace

BinaryDistinctString::BinaryDistinctString(std::string_view text) : value_(Utf16::fromUtf8(text)) {}

BinaryDistinctString::BinaryDistinctString(const std::vector<BinaryDistinctCharacter>& characters) {
  for (const auto& character : characters) value_ += character.bytes();
}

std::string BinaryDistinctString::string() const {
  return Utf16::toUtf8(value_);
}

int BinaryDistinctString::count() const {
  // One fewer than the boundaries, since they include both 0 and the end; the whole text is
  // decoded on every call.
  return static_cast<int>(characterBoundaries(Utf16::wellFormed(value_)).size()) - 1;
}

int BinaryDistinctString::index(int i, int offsetBy) const {
  int result = i + offsetBy;
  // A result equal to count() is allowed, because it is the end position.
  if (result < 0 || result > count()) outOfBounds();
  return result;
}

std::optional<int> BinaryDistinctString::index(int i, int offsetBy, int limitedBy) const {
  // Only the upper limit is checked here; the result is not compared with 0 or with count().
  if (limitedBy < i + offsetBy) return std::nullopt;
  return i + offsetBy;
}

std::vector<BinaryDistinctCharacter> BinaryDistinctString::characters() const {
  std::u16string text = Utf16::wellFormed(value_);
  std::vector<int32_t> boundaries = characterBoundaries(text);
  std::vector<BinaryDistinctCharacter> result;
  // The boundaries always hold at least {0}, so the subtraction cannot wrap; empty text gives no
  // characters.
  result.reserve(boundaries.size() - 1);
  std::u16string_view units(text);
  for (size_t i = 0; i + 1 < boundaries.size(); ++i) {
    result.emplace_back(units.substr(static_cast<size_t>(boundaries[i]),
                                     static_cast<size_t>(boundaries[i + 1] - boundaries[i])));
  }
  return result;
}

BinaryDistinctString BinaryDistinctString::slice(int lower, int upper) const {
  std::u16string text = Utf16::wellFormed(value_);
  std::vector<int32_t> boundaries = characterBoundaries(text);
  int characterCount = static_cast<int>(boundaries.size()) - 1;
  // For a text of 3 characters, slice(3, 3) gives an empty string and slice(2, 1) throws.
  if (lower < 0 || upper > characterCount || lower > upper) outOfBounds();
  auto begin = static_cast<size_t>(boundaries[static_cast<size_t>(lower)]);
  auto end = static_cast<size_t>(boundaries[static_cast<size_t>(upper)]);
  return BinaryDistinctString(text.substr(begin, end - begin));
}

BinaryDistinctString BinaryDistinctString::slice(int lower) const {
  return slice(lower, count());
}

bool BinaryDistinctString::hasPrefix(const BinaryDistinctString& prefix) const {
  // Compares units, not characters, so "e" is a prefix of "e" followed by a combining acute.
  return prefix.value_.size() <= value_.size() &&
         std::u16string_view(value_).starts_with(prefix.value_);
}

bool BinaryDistinctString::hasSuffix(const BinaryDistinctString& suffix) const {
  return suffix.value_.size() <= value_.size() &&
         std::u16string_view(value_).ends_with(suffix.value_);
}

BinaryDistinctString BinaryDistinctString::lowercased() const {
  std::u16string text = Utf16::wellFormed(value_);
  // Full lower-casing can grow a text; ask for the needed length when the first guess is short.
  std::u16string result(text.size() + 16, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = u_strToLower(result.data(), static_cast<int32_t>(result.size()), text.data(),
                                static_cast<int32_t>(text.size()), "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow, u_strToLower has returned the exact length it needs, so the second call gets a
    // buffer of precisely that size.
    result.assign(static_cast<size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    length = u_strToLower(result.data(), length, text.data(), static_cast<int32_t>(text.size()), "",
                          &status);
  }
  // If ICU still fails, the result is empty rather than partly converted.
  result.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return BinaryDistinctString(std::move(result));
}

BinaryDistinctString BinaryDistinctString::replacingOccurrences(
    const BinaryDistinctString& target, const BinaryDistinctString& replacement) const {
  std::u16string text = Utf16::wellFormed(value_);
  std::u16string pattern = Utf16::wellFormed(target.value_);
  // An empty pattern would be found at every position without `start` ever advancing, so the text
  // is returned unchanged instead.
  if (pattern.empty()) return BinaryDistinctString(std::move(text));
  std::u16string with = Utf16::wellFormed(replacement.value_);
  std::u16string result;
  size_t start = 0;
  for (size_t found = text.find(pattern); found != std::u16string::npos;
       found = text.find(pattern, start)) {
    result.append(text, start, found - start).append(with);
    start = found + pattern.size();
  }
  // Appends whatever follows the last match, or the whole text when there was none.
  result.append(text, start);
  return BinaryDistinctString(std::move(result));
}

}  // namespace morvane
