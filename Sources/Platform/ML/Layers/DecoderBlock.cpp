/*
 * Builds one decoder block from the file's weights and runs it for one token, updating x in place.
 * Self-attention, cross-attention and the MLP each normalise x into the workspace and add their
 * output projection back into x. In reduced precision the constructor swaps five projections for
 * int8 copies that the block owns. Both attentions split their work by head through parallelFor.
 * With a single thread, the queries (and for self-attention the keys and values) come from one
 * whole product before the loop; otherwise each head computes its own slice inside the loop.
 */
#include "Platform/ML/Layers/DecoderBlock.h"

#include <algorithm>

#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Ops/Gelu.h"

namespace platform::ml::layers {

DecoderBlock::DecoderBlock(const Weights& weights, const std::string& prefix,
                           const DecoderDimensions& d, WeightPrecision precision)
    : dimensions_(d),
      selfNorm_(weights.layerNorm(prefix + ".self_attn_norm", d.width)),
      selfQkv_(weights.linear(prefix + ".self_attn.qkv", 3 * d.width, d.width)),
      selfAttention_{d.width, d.heads},
      selfOut_(weights.linear(prefix + ".self_attn.out", d.width, d.width)),
      crossNorm_(weights.layerNorm(prefix + ".cross_attn_norm", d.width)),
      crossQuery_(weights.linear(prefix + ".cross_attn.q", d.width, d.width)),
      crossKeysValues_(weights.linear(prefix + ".cross_attn.kv", 2 * d.width, d.width)),
      crossAttention_{d.width, d.heads},
      crossOut_(weights.linear(prefix + ".cross_attn.out", d.width, d.width)),
      mlpNorm_(weights.layerNorm(prefix + ".mlp_norm", d.width)),
      fc1_(weights.linear(prefix + ".mlp.fc1", d.feedForward, d.width)),
      fc2_(weights.linear(prefix + ".mlp.fc2", d.width, d.feedForward)) {
  // Each source matrix is copied before the weight is pointed at the int8 copy, and it is released
  // only after the copy has read it.
  if (precision == WeightPrecision::reduced) {
    // The cross-attention output projection stays binary16: rounded as well, it takes the logits
    // past the reduced path's bound.
    for (ops::Linear* linear : {&selfQkv_, &selfOut_, &crossQuery_, &fc1_, &fc2_}) {
      const kernels::Matrix source = linear->weight;
      linear->weight = roundedCopies_.emplace_back(source, kernels::Int8Product::rows).view();
      weights.release(source);
    }
  }
}

template <class Element>
void DecoderBlock::apply(float* x, const LayerCache& cache, const Element* keysValues,
                         const kernels::Int8Matrix* roundedValues, int length, Workspace& w,
                         float* keyUpdate, float* valueUpdate, float* probabilities) const {
  // Resizing to the same size after the first step leaves the buffers as they are. qkv holds
  // 3·width for self-attention, and cross-attention reuses its first width for its queries.
  const int width = dimensions_.width;
  w.normed.resize(width);
  w.qkv.resize(3 * width);
  w.attended.resize(width);
  w.hidden.resize(dimensions_.feedForward);
  selfAttend(x, cache, w, keyUpdate, valueUpdate);
  crossAttend(x, keysValues, roundedValues, length, w, probabilities);
  feedForward(x, w);
}

void DecoderBlock::selfAttend(float* x, const LayerCache& cache, Workspace& w, float* keyUpdate,
                              float* valueUpdate) const {
  const int width = dimensions_.width;
  // With width 512 and 8 heads, headSize is 64, and head 3 uses q at 192, k at 704 and v at 1216
  // of qkv.
  const int headSize = width / dimensions_.heads;
  selfNorm_.apply(x, 1, w.normed.data());
  // prepare runs once before the loop, because every head's applyHead reads the same w.self.
  selfAttention_.prepare(*cache.columns, w.self);
  // One thread reads the projections faster whole than a head's slice at a time; every output is
  // summed as in a slice.
  const bool whole = kernels::threadsHere() == 1;
  if (whole) selfQkv_.apply(w.normed.data(), 1, w.qkv.data());
  kernels::parallelFor(dimensions_.heads, 1, [&](std::int64_t begin, std::int64_t end) {
    for (auto h = static_cast<int>(begin); h < end; ++h) {
      const int first = h * headSize;
      float* q = w.qkv.data() + first;
      float* k = q + width;
      float* v = k + width;
      if (!whole) {
        selfQkv_.applyOutputs(first, headSize, w.normed.data(), q);
        selfQkv_.applyOutputs(width + first, headSize, w.normed.data(), k);
        selfQkv_.applyOutputs(2 * width + first, headSize, w.normed.data(), v);
      }
      // Each head copies only its own k and v slices into the step's updates, so tasks write
      // disjoint ranges.
      std::copy(k, k + headSize, keyUpdate + first);
      std::copy(v, v + headSize, valueUpdate + first);
      selfAttention_.applyHead(h, q, k, v, cache.keys, cache.values, cache.rowStride,
                               *cache.columns, w.self, w.attended.data() + first);
    }
  });
  // Adds the output projection of every head's attended slice into x as the residual sum.
  selfOut_.accumulate(w.attended.data(), 1, x);
}

template <class Element>
void DecoderBlock::crossAttend(float* x, const Element* keysValues,
                               const kernels::Int8Matrix* roundedValues, int length, Workspace& w,
                               float* probabilities) const {
  const int headSize = dimensions_.width / dimensions_.heads;
  crossNorm_.apply(x, 1, w.normed.data());
  const bool whole = kernels::threadsHere() == 1;  // as in selfAttend
  if (whole) crossQuery_.apply(w.normed.data(), 1, w.qkv.data());
  kernels::parallelFor(dimensions_.heads, 1, [&](std::int64_t begin, std::int64_t end) {
    for (auto h = static_cast<int>(begin); h < end; ++h) {
      const int first = h * headSize;
      float* q = w.qkv.data() + first;
      if (!whole) crossQuery_.applyOutputs(first, headSize, w.normed.data(), q);
      // With roundedValues, head h's values come from its int8 matrix and keysValues supplies only
      // the keys. Row h of probabilities starts at h·length, computed in long so that the product
      // does not overflow int.
      crossAttention_.applyHead(
          q, crossAttention_.keys(h, keysValues, length),
          roundedValues ? roundedValues[h].view() : crossAttention_.values(h, keysValues, length),
          probabilities + static_cast<long>(h) * length, w.attended.data() + first);
    }
  });
  crossOut_.accumulate(w.attended.data(), 1, x);
}

void DecoderBlock::feedForward(float* x, Workspace& w) const {
  mlpNorm_.apply(x, 1, w.normed.data());
  // fc1 writes hidden, GELU runs on it in place, and fc2 adds its result into x.
  fc1_.apply(w.normed.data(), 1, w.hidden.data());
  ops::gelu(w.hidden.data(), w.hidden.size());
  fc2_.accumulate(w.hidden.data(), 1, x);
}

// apply is defined in this file, so these two instantiations, for float and binary16 cross keys
// and values, are the only ones other files can link against.
template void DecoderBlock::apply(float*, const LayerCache&, const float*,
                                  const kernels::Int8Matrix*, int, Workspace&, float*, float*,
                                  float*) const;
template void DecoderBlock::apply(float*, const LayerCache&, const std::uint16_t*,
                                  const kernels::Int8Matrix*, int, Workspace&, float*, float*,
                                  float*) const;

}  // namespace platform::ml::layers
