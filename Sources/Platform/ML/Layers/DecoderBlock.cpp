#include "Platform/ML/Layers/DecoderBlock.h"

#include <algorithm>

#include "Platform/ML/Kernels/Int8Gemv.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"
#include "Platform/ML/Ops/Gelu.h"

namespace platform::ml::layers {

namespace {

// Hidden units of the MLP a task: whole int8 scale groups, and tasks small enough that eight
// threads end together at every size (twice as many shares to add cost less than the wait for
// the thread with the most work at 128).
constexpr int kHiddenSlice = 64;
static_assert(kHiddenSlice % kernels::kInt8Group == 0);

// Rows [first, first + count) of a linear layer.
ops::Linear rowsOf(const ops::Linear& linear, int first, int count) {
  ops::Linear part = linear;
  part.weight.data = static_cast<const char*>(linear.weight.data) +
                     kernels::bytesOf(linear.weight).size() / linear.weight.rows * first;
  part.weight.rows = count;
  if (linear.bias) part.bias = linear.bias + first;
  return part;
}

// x[width] += bias + the `count` shares [count, width], added in their order (which no thread
// count changes) before they meet the residual.
void addShares(float* x, const float* bias, float* shares, int count, int width) {
  for (int i = 1; i < count; ++i)
    kernels::addInPlace(shares, shares + static_cast<long>(i) * width, width);
  if (bias) kernels::addInPlace(shares, bias, width);
  kernels::addInPlace(x, shares, width);
}

}  // namespace

DecoderBlock::DecoderBlock(const Weights& weights, const std::string& prefix,
                           const DecoderDimensions& d, WeightPrecision precision)
    : dimensions_(d),
      selfNorm_(weights.layerNorm(prefix + ".self_attn_norm", d.width)),
      selfAttention_{d.width, d.heads},
      crossNorm_(weights.layerNorm(prefix + ".cross_attn_norm", d.width)),
      crossQuery_(weights.linear(prefix + ".cross_attn.q", d.width, d.width)),
      crossKeysValues_(weights.linear(prefix + ".cross_attn.kv", 2 * d.width, d.width)),
      crossAttention_{d.width, d.heads},
      mlpNorm_(weights.layerNorm(prefix + ".mlp_norm", d.width)),
      fc1_(weights.linear(prefix + ".mlp.fc1", d.feedForward, d.width)) {
  const bool round = precision == WeightPrecision::reduced;
  const ops::Linear qkv = weights.linear(prefix + ".self_attn.qkv", 3 * d.width, d.width);
  selfQueriesKeys_ = rowsOf(qkv, 0, 2 * d.width);
  selfValues_ = rowsOf(qkv, 2 * d.width, d.width);
  selfOut_ =
      transposed(weights, weights.linear(prefix + ".self_attn.out", d.width, d.width), false);
  crossOut_ =
      transposed(weights, weights.linear(prefix + ".cross_attn.out", d.width, d.width), false);
  fc2_ = transposed(weights, weights.linear(prefix + ".mlp.fc2", d.width, d.feedForward), round);
  if (round) {
    // Queries and keys only weigh positions, as the cross-attention query does: their rounding
    // moves the logits far less than that of the values or the output projections.
    for (ops::Linear* linear : {&fc1_, &selfQueriesKeys_, &crossQuery_}) {
      const kernels::Matrix source = linear->weight;
      linear->weight = roundedCopies_.emplace_back(source, kernels::Int8Product::rows).view();
      weights.release(source);
    }
  }
}

ops::TransposedLinear DecoderBlock::transposed(const Weights& weights, const ops::Linear& linear,
                                               bool round) {
  kernels::TransposedMatrix copy(linear.weight);
  weights.release(linear.weight);
  // A copy's elements stay where they are when the vectors that hold it grow.
  const kernels::Matrix view =
      round ? roundedCopies_.emplace_back(copy.view(), kernels::Int8Product::transposed).view()
            : transposedCopies_.emplace_back(std::move(copy)).view();
  return {view, linear.bias};
}

template <class Element>
void DecoderBlock::apply(float* x, const LayerCache& cache, const Element* keysValues,
                         const kernels::Int8Matrix* roundedValues, int length, Workspace& w,
                         float* keyUpdate, float* valueUpdate, float* probabilities) const {
  const int width = dimensions_.width;
  const int slices = (dimensions_.feedForward + kHiddenSlice - 1) / kHiddenSlice;
  w.normed.resize(width);
  w.qkv.resize(3 * width);
  w.attended.resize(width);
  w.hidden.resize(dimensions_.feedForward);
  w.shares.resize(static_cast<std::size_t>(std::max(dimensions_.heads, slices)) * width);
  selfAttend(x, cache, w, keyUpdate, valueUpdate);
  crossAttend(x, keysValues, roundedValues, length, w, probabilities);
  feedForward(x, w);
}

void DecoderBlock::selfAttend(float* x, const LayerCache& cache, Workspace& w, float* keyUpdate,
                              float* valueUpdate) const {
  const int width = dimensions_.width;
  const int headSize = width / dimensions_.heads;
  selfNorm_.apply(x, 1, w.normed.data());
  selfAttention_.prepare(*cache.columns, w.self);
  kernels::parallelFor(dimensions_.heads, 1, [&](std::int64_t begin, std::int64_t end) {
    for (auto h = static_cast<int>(begin); h < end; ++h) {
      const int first = h * headSize;
      float* q = w.qkv.data() + first;
      float* k = q + width;
      float* v = k + width;
      selfQueriesKeys_.applyOutputs(first, headSize, w.normed.data(), q);
      selfQueriesKeys_.applyOutputs(width + first, headSize, w.normed.data(), k);
      selfValues_.applyOutputs(first, headSize, w.normed.data(), v);
      std::copy(k, k + headSize, keyUpdate + first);
      std::copy(v, v + headSize, valueUpdate + first);
      float* attended = w.attended.data() + first;
      selfAttention_.applyHead(h, q, k, v, cache.keys, cache.values, cache.rowStride,
                               *cache.columns, w.self, attended);
      selfOut_.inputsShare(first, headSize, attended,
                           w.shares.data() + static_cast<long>(h) * width);
    }
  });
  addShares(x, selfOut_.bias, w.shares.data(), dimensions_.heads, width);
}

template <class Element>
void DecoderBlock::crossAttend(float* x, const Element* keysValues,
                               const kernels::Int8Matrix* roundedValues, int length, Workspace& w,
                               float* probabilities) const {
  const int width = dimensions_.width;
  const int headSize = width / dimensions_.heads;
  crossNorm_.apply(x, 1, w.normed.data());
  kernels::parallelFor(dimensions_.heads, 1, [&](std::int64_t begin, std::int64_t end) {
    for (auto h = static_cast<int>(begin); h < end; ++h) {
      const int first = h * headSize;
      float* q = w.qkv.data() + first;
      crossQuery_.applyOutputs(first, headSize, w.normed.data(), q);
      float* attended = w.attended.data() + first;
      crossAttention_.applyHead(
          q, crossAttention_.keys(h, keysValues, length),
          roundedValues ? roundedValues[h].view() : crossAttention_.values(h, keysValues, length),
          probabilities + static_cast<long>(h) * length, attended);
      crossOut_.inputsShare(first, headSize, attended,
                            w.shares.data() + static_cast<long>(h) * width);
    }
  });
  addShares(x, crossOut_.bias, w.shares.data(), dimensions_.heads, width);
}

void DecoderBlock::feedForward(float* x, Workspace& w) const {
  const int width = dimensions_.width;
  const int units = dimensions_.feedForward;
  const int slices = (units + kHiddenSlice - 1) / kHiddenSlice;
  mlpNorm_.apply(x, 1, w.normed.data());
  kernels::parallelFor(slices, 1, [&](std::int64_t begin, std::int64_t end) {
    for (auto slice = static_cast<int>(begin); slice < end; ++slice) {
      const int first = slice * kHiddenSlice;
      const int count = std::min(kHiddenSlice, units - first);
      float* hidden = w.hidden.data() + first;
      fc1_.applyOutputs(first, count, w.normed.data(), hidden);
      ops::gelu(hidden, count);
      fc2_.inputsShare(first, count, hidden, w.shares.data() + static_cast<long>(slice) * width);
    }
  });
  addShares(x, fc2_.bias, w.shares.data(), slices, width);
}

template void DecoderBlock::apply(float*, const LayerCache&, const float*,
                                  const kernels::Int8Matrix*, int, Workspace&, float*, float*,
                                  float*) const;
template void DecoderBlock::apply(float*, const LayerCache&, const std::uint16_t*,
                                  const kernels::Int8Matrix*, int, Workspace&, float*, float*,
                                  float*) const;

}  // namespace platform::ml::layers
