// Reads that the processor's own prefetching does not keep up with ask for their cache lines
// ahead: on long rows it keeps one core at half the memory's speed (asking for the rows after next
// doubles it), and rows far apart it does not follow at all.
#pragma once

#include <algorithm>
#include <cstdint>

namespace platform::ml::kernels {

constexpr int kLineBytes = 64;

// Rows of `rowBytes` to ask for ahead of the one being read: at least eight, and for short rows as
// many as keep 8 KB on their way.
inline long rowsAhead(long rowBytes) {
  return std::max(8L, 8192L / std::max(1L, rowBytes));
}

// Asks for the cache line at `offset` elements from `p`. Rows past the last may be asked for: a
// prefetch never faults, and the address is reckoned as an integer, which may point anywhere.
template <class Element>
inline void fetch(const Element* p, long offset) {
  __builtin_prefetch(
      reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) +
                                    static_cast<std::uintptr_t>(offset) * sizeof(Element)),
      0, 3);
}

}  // namespace platform::ml::kernels
