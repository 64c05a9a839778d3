#include "Platform/ML/Layers/DecoderBlock.h"

#include <algorithm>

#include "Platform/ML/Ops/Gelu.h"

namespace platform::ml::layers {

DecoderBlock::DecoderBlock(const Weights& weights, const std::string& prefix,
                           const DecoderDimensions& d)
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
      fc2_(weights.linear(prefix + ".mlp.fc2", d.width, d.feedForward)) {}

void DecoderBlock::replaceFeedForwardMatrices(
    const std::function<kernels::Matrix(const kernels::Matrix&)>& replace) {
  fc1_.weight = replace(fc1_.weight);
  fc2_.weight = replace(fc2_.weight);
}

template <class Element>
void DecoderBlock::apply(float* x, const LayerCache& cache, const Element* keysValues, int length,
                         Workspace& w, float* keyUpdate, float* valueUpdate,
                         float* probabilities) const {
  const int width = dimensions_.width;
  w.normed.resize(width);
  w.qkv.resize(3 * width);
  w.attended.resize(width);
  w.hidden.resize(dimensions_.feedForward);

  selfNorm_.apply(x, 1, w.normed.data());
  selfQkv_.apply(w.normed.data(), 1, w.qkv.data());
  const float* q = w.qkv.data();
  const float* k = q + width;
  const float* v = k + width;
  std::copy(k, k + width, keyUpdate);
  std::copy(v, v + width, valueUpdate);
  selfAttention_.apply(q, k, v, cache.keys, cache.values, cache.rowStride, *cache.columns, w.self,
                       w.attended.data());
  selfOut_.accumulate(w.attended.data(), 1, x);

  crossNorm_.apply(x, 1, w.normed.data());
  crossQuery_.apply(w.normed.data(), 1, w.qkv.data());
  crossAttention_.apply(w.qkv.data(), keysValues, length, w.cross, probabilities,
                        w.attended.data());
  crossOut_.accumulate(w.attended.data(), 1, x);

  mlpNorm_.apply(x, 1, w.normed.data());
  fc1_.apply(w.normed.data(), 1, w.hidden.data());
  ops::gelu(w.hidden.data(), w.hidden.size());
  fc2_.accumulate(w.hidden.data(), 1, x);
}

template void DecoderBlock::apply(float*, const LayerCache&, const float*, int, Workspace&, float*,
                                  float*, float*) const;
template void DecoderBlock::apply(float*, const LayerCache&, const std::uint16_t*, int, Workspace&,
                                  float*, float*, float*) const;

}  // namespace platform::ml::layers
