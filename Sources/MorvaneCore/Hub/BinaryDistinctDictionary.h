// Merging into dictionaries keyed by BinaryDistinctString from dictionaries keyed by text.
#pragma once

#include <unordered_map>
#include <utility>

#include "MorvaneCore/Hub/BinaryDistinctString.h"

namespace morvane {

template <class V>
using BinaryDistinctDictionary = std::unordered_map<BinaryDistinctString, V>;

// Adds the entries of `other` (keys converted to BinaryDistinctString); for a key present in both,
// keeps strategy(existing, new).
template <class V, class K, class Strategy>
void merge(BinaryDistinctDictionary<V>& dictionary, const std::unordered_map<K, V>& other,
           Strategy strategy) {
  for (const auto& [key, value] : other) {
    auto [position, inserted] = dictionary.try_emplace(BinaryDistinctString(key), value);
    if (!inserted) position->second = strategy(position->second, value);
  }
}

template <class V, class K, class Strategy>
BinaryDistinctDictionary<V> merging(const BinaryDistinctDictionary<V>& dictionary,
                                    const std::unordered_map<K, V>& other, Strategy strategy) {
  BinaryDistinctDictionary<V> result = dictionary;
  merge(result, other, std::move(strategy));
  return result;
}

}  // namespace morvane
