// The tokens of pieces a model has already tokenized, so that repeated words skip merging: natural
// text repeats most of its words, and merging is by far the costliest step of encoding.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvane {

// Filled until it holds `capacity` pieces, then only read; safe for concurrent tokenizing.
class PieceCache {
 public:
  static constexpr std::size_t capacity = 10000;
  static constexpr std::size_t longestPiece = 256;  // bytes; longer pieces are rare and not kept

  std::optional<std::vector<std::string>> find(std::string_view piece) const {
    if (piece.size() > longestPiece) return std::nullopt;
    std::shared_lock lock(mutex_);
    const auto found = entries_.find(piece);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }

  void insert(std::string_view piece, const std::vector<std::string>& tokens) {
    if (piece.size() > longestPiece) return;
    std::unique_lock lock(mutex_);
    if (entries_.size() < capacity) entries_.try_emplace(std::string(piece), tokens);
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::vector<std::string>, Hash, std::equal_to<>> entries_;
};

}  // namespace morvane
