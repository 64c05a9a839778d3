// Small operations on arrays shared by the hub client, the model tables and the engine.
#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace morvane {

// The entries that match the glob `pattern` under fnmatch without flags ("*" also crosses "/"),
// in the order given; duplicates stay.
std::vector<std::string> matching(const std::vector<std::string>& entries, const std::string& glob);

// Consecutive slices of `size` elements, the last one possibly shorter; empty for an empty array or
// a negative size. A size of zero is a caller error (std::invalid_argument).
template <class T>
std::vector<std::vector<T>> batched(const std::vector<T>& elements, std::ptrdiff_t size) {
  if (size == 0) throw std::invalid_argument("batched(into:) needs a batch size above zero");
  std::vector<std::vector<T>> batches;
  if (size < 0) return batches;
  auto step = static_cast<size_t>(size);
  for (size_t start = 0; start < elements.size(); start += step) {
    size_t end = std::min(start + step, elements.size());
    batches.emplace_back(elements.begin() + static_cast<std::ptrdiff_t>(start),
                         elements.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return batches;
}

// The first occurrence of every distinct element, in order.
template <class T>
std::vector<T> orderedSet(const std::vector<T>& elements) {
  std::unordered_set<T> seen;
  std::vector<T> result;
  for (const T& element : elements) {
    if (seen.insert(element).second) result.push_back(element);
  }
  return result;
}

}  // namespace morvane
