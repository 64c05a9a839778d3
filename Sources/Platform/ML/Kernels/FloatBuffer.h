// Scratch arrays of floats whose new elements start unset: a window's buffers are tens of
// megabytes that the kernels write in full before reading, and zeroing them first would cost the
// calling thread a pass over them on its own.
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace platform::ml::kernels {

template <class T>
struct UnsetAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <class U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}  // NOLINT: as std::allocator converts

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using FloatBuffer = std::vector<float, UnsetAllocator<float>>;

}  // namespace platform::ml::kernels
