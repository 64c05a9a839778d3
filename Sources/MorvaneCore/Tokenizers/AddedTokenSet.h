// A set of added-token texts, compared by canonical equivalence (keyed by NFC form).
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace morvane {

class AddedTokenSet {
 public:
  AddedTokenSet() = default;

  void insert(std::string_view token);
  bool contains(std::string_view token) const;
  bool empty() const { return tokens_.empty(); }

 private:
  std::unordered_set<std::string> tokens_;
};

}  // namespace morvane
