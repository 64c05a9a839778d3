// A string kept as raw UTF-16 code units and compared, ordered and hashed by them alone, so that
// texts differing only in Unicode normalisation stay distinct (vocabulary and configuration keys).
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MorvaneCore/Hub/BinaryDistinctCharacter.h"

namespace morvane {

// Equality, ordering and hashing touch only the units; the operations on characters (extended
// grapheme clusters of the decoded text) decode the whole text on every call and are for rare use.
class BinaryDistinctString {
 public:
  BinaryDistinctString() = default;
  // The UTF-16 units of UTF-8 text; ill-formed UTF-8 becomes U+FFFD.
  BinaryDistinctString(std::string_view text);
  BinaryDistinctString(const std::string& text) : BinaryDistinctString(std::string_view(text)) {}
  BinaryDistinctString(const char* text) : BinaryDistinctString(std::string_view(text)) {}
  explicit BinaryDistinctString(std::u16string units) : value_(std::move(units)) {}
  explicit BinaryDistinctString(const std::vector<BinaryDistinctCharacter>& characters);
  explicit BinaryDistinctString(const BinaryDistinctCharacter& character)
      : value_(character.bytes()) {}

  const std::u16string& value() const { return value_; }
  bool empty() const { return value_.empty(); }
  // The decoded text as UTF-8 (unpaired surrogates become U+FFFD).
  std::string string() const;
  std::string description() const { return string(); }

  // Number of characters of the decoded text (not of units).
  int count() const;
  int startIndex() const { return 0; }
  int endIndex() const { return count(); }
  // i + n; throws std::out_of_range("Index out of bounds") outside 0 through count().
  int index(int i, int offsetBy) const;
  // i + n, or nothing when that lies beyond `limitedBy`.
  std::optional<int> index(int i, int offsetBy, int limitedBy) const;
  std::vector<BinaryDistinctCharacter> characters() const;
  // Characters [lower, upper) and [lower, end); bounds outside 0 through count() throw
  // std::out_of_range("Index out of bounds").
  BinaryDistinctString slice(int lower, int upper) const;
  BinaryDistinctString slice(int lower) const;

  bool hasPrefix(const BinaryDistinctString& prefix) const;
  bool hasSuffix(const BinaryDistinctString& suffix) const;
  // Full Unicode lower-casing, independent of the locale.
  BinaryDistinctString lowercased() const;
  // Every occurrence of `target` replaced by `replacement`.
  BinaryDistinctString replacingOccurrences(const BinaryDistinctString& target,
                                            const BinaryDistinctString& replacement) const;

  friend bool operator==(const BinaryDistinctString&, const BinaryDistinctString&) = default;
  // Lexicographic by unsigned units; a prefix is smaller.
  friend std::strong_ordering operator<=>(const BinaryDistinctString& a,
                                          const BinaryDistinctString& b) {
    return a.value_.compare(b.value_) <=> 0;
  }
  friend BinaryDistinctString operator+(const BinaryDistinctString& a,
                                        const BinaryDistinctString& b) {
    return BinaryDistinctString(a.value_ + b.value_);
  }

 private:
  std::u16string value_;
};

}  // namespace morvane

template <>
struct std::hash<morvane::BinaryDistinctString> {
  size_t operator()(const morvane::BinaryDistinctString& s) const noexcept {
    return std::hash<std::u16string_view>()(s.value());
  }
};
