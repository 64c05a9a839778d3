// One character of a BinaryDistinctString, kept as its raw UTF-16 code units.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace morvane {

// The units are not checked to form a single character.
class BinaryDistinctCharacter {
 public:
  explicit BinaryDistinctCharacter(std::u16string_view bytes) : bytes_(bytes) {}
  // The UTF-16 units of UTF-8 `text`, taken whole (not split into characters).
  explicit BinaryDistinctCharacter(std::string_view text);

  const std::u16string& bytes() const { return bytes_; }
  std::string string() const;
  // "BinaryDistinctCharacter('A', bytes: ["0x41"])".
  std::string description() const;

  friend bool operator==(const BinaryDistinctCharacter&, const BinaryDistinctCharacter&) = default;

 private:
  std::u16string bytes_;
};

}  // namespace morvane

template <>
struct std::hash<morvane::BinaryDistinctCharacter> {
  size_t operator()(const morvane::BinaryDistinctCharacter& c) const noexcept {
    return std::hash<std::u16string_view>()(c.bytes());
  }
};
