// Attention of a head's queries over all of its keys in bfloat16, for heads of 64, on processors
// with AVX-512 BF16: six rows' scores, their online softmax and the values they weigh are made in
// registers a block of keys at a time, over the head's keys and values laid out once for the
// processor's pair products. The library's products would write every block of scores to memory
// and read it back, and pay a call's overhead for each block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/ML/Kernels/FloatBuffer.h"

namespace platform::ml::kernels {

constexpr int kFusedHeadSize = 64;

// Whether this build and processor run the kernel.
bool fusedAttentionAvailable();

// A head's keys and values laid out for the pair products, zero past the head's length.
class PackedHead {
 public:
  // keys and values: `length` rows of kFusedHeadSize bfloat16 each.
  void pack(const std::uint16_t* keys, const std::uint16_t* values, int length);

  int length() const { return length_; }
  const std::uint32_t* keys() const { return keys_.data(); }
  const std::uint32_t* values() const { return values_.data(); }

 private:
  std::vector<std::uint32_t, UnsetAllocator<std::uint32_t>> keys_, values_;
  int length_ = 0;
};

// Row i of out (rows `outStride` elements apart) ← softmax(scale · qᵢ · keysᵀ) · values, for the
// `count` rows qᵢ of kFusedHeadSize elements at `queries`; the sums and softmax in float32, the
// weights rounded to bfloat16 before they weigh the values.
void attend(const std::uint16_t* queries, int count, const PackedHead& head, float scale,
            std::uint16_t* out, std::size_t outStride);

}  // namespace platform::ml::kernels
