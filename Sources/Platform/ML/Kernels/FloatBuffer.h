// Scratch arrays of floats for a window's work: tens of megabytes, fresh for every window, that
// the kernels write in full before reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace platform::ml::kernels {

// Large blocks as whole pages, asked to be backed by huge pages: a fresh block is otherwise
// faulted in 4 KB at a time, which costs more than the products that fill it on a virtual
// machine. Null when the system refuses.
void* mapLargeBlock(std::size_t bytes);
void unmapLargeBlock(void* block, std::size_t bytes);

// Leaves new elements unset (zeroing them would cost the calling thread a pass of its own) and
// maps blocks of 4 MB and more on their own.
template <class T>
struct UnsetAllocator {
  using value_type = T;
  static constexpr std::size_t kLargeBytes = std::size_t{4} << 20;

  UnsetAllocator() = default;
  template <class U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}  // NOLINT: as std::allocator converts

  T* allocate(std::size_t n) {
    if (n * sizeof(T) < kLargeBytes) return std::allocator<T>().allocate(n);
    if (void* block = mapLargeBlock(n * sizeof(T))) return static_cast<T*>(block);
    throw std::bad_alloc();
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < kLargeBytes)
      std::allocator<T>().deallocate(p, n);
    else
      unmapLargeBlock(p, n * sizeof(T));
  }

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const UnsetAllocator<U>&) const noexcept {
    return true;
  }
};

using FloatBuffer = std::vector<float, UnsetAllocator<float>>;
using HalfBuffer = std::vector<std::uint16_t, UnsetAllocator<std::uint16_t>>;

}  // namespace platform::ml::kernels
