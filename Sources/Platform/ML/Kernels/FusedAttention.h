// Attention of a head's queries over all of its keys, for heads of 64, on processors with AVX-512
// (bfloat16 ones with AVX-512 BF16): six rows' scores, their online softmax and the values they
// weigh are made in registers a block of keys at a time, over the head's keys laid out once for
// the products (and in bfloat16 its values, in pairs of keys). The library's products would write
// every block of scores to memory and read it back, and pay a call's overhead for each block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/ML/Kernels/DnnlMatmul.h"
#include "Platform/ML/Kernels/FloatBuffer.h"

namespace platform::ml::kernels {

constexpr int kFusedHeadSize = 64;

// Whether this build and processor run the kernel for elements of this type.
bool fusedAttentionAvailable(DnnlType type);

// A head's keys (and bfloat16 values) laid out for the kernel, zero past the head's length;
// Element is std::uint16_t (bfloat16) or float.
template <class Element>
class PackedHead {
 public:
  // keys and values: `length` rows of kFusedHeadSize elements each. Float32 values are read where
  // they lie, and must outlive the packed head's use.
  void pack(const Element* keys, const Element* values, int length);

  int length() const { return length_; }
  const std::uint32_t* keys() const { return keys_.data(); }
  const std::uint32_t* values() const { return valuesAt_; }

 private:
  std::vector<std::uint32_t, UnsetAllocator<std::uint32_t>> keys_, values_;
  const std::uint32_t* valuesAt_ = nullptr;
  int length_ = 0;
};

extern template class PackedHead<std::uint16_t>;
extern template class PackedHead<float>;

// Row i of out (rows `outStride` elements apart) ← softmax(scale · qᵢ · keysᵀ) · values, for the
// `count` rows qᵢ of kFusedHeadSize elements at `queries`; sums and softmax in float32, and
// bfloat16 weights rounded before they weigh the values.
template <class Element>
void attend(const Element* queries, int count, const PackedHead<Element>& head, float scale,
            Element* out, std::size_t outStride);

}  // namespace platform::ml::kernels
