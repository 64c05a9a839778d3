// The merge ranks of a byte-pair model in one flat open-addressed table of 16-byte slots: a lookup
// touches one cache line for most pairs, which matters because every adjacent pair of every piece
// is looked up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvane {

class MergeTable {
 public:
  struct Merge {
    std::int32_t rank;    // position in the merge list, 0 = merged first
    std::int32_t merged;  // the symbol id of the joined pair
  };

  // A later entry for the same pair replaces the earlier one. Symbol ids are not negative.
  void insertOrAssign(std::int32_t first, std::int32_t second, Merge merge) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    Slot& slot = slotFor(key(first, second));
    if (slot.key == empty) ++count_;
    slot = {key(first, second), merge};
  }

  // Nothing when the pair does not merge.
  const Merge* find(std::int32_t first, std::int32_t second) const {
    if (slots_.empty()) return nullptr;
    const std::uint64_t wanted = key(first, second);
    for (std::size_t i = indexOf(wanted);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].key == wanted) return &slots_[i].merge;
      if (slots_[i].key == empty) return nullptr;
    }
  }

 private:
  static constexpr std::uint64_t empty = ~std::uint64_t{0};
  struct Slot {
    std::uint64_t key = empty;
    Merge merge{};
  };

  static std::uint64_t key(std::int32_t first, std::int32_t second) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(first)) << 32) |
           static_cast<std::uint32_t>(second);
  }

  std::size_t indexOf(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  Slot& slotFor(std::uint64_t wanted) {
    std::size_t i = indexOf(wanted);
    while (slots_[i].key != empty && slots_[i].key != wanted) i = (i + 1) & (slots_.size() - 1);
    return slots_[i];
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    const std::size_t size = old.empty() ? 16 : old.size() * 2;
    slots_.assign(size, Slot{});
    shift_ = 64;
    for (std::size_t s = size; s > 1; s >>= 1) --shift_;
    for (const Slot& slot : old) {
      if (slot.key != empty) slotFor(slot.key) = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
  int shift_ = 64;
};

}  // namespace morvane
