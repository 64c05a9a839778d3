#include "Platform/ML/Layers/EncoderBlock.h"

#include <algorithm>

#include "Platform/ML/Ops/Gelu.h"

namespace platform::ml::layers {

EncoderBlock::EncoderBlock(const Weights& weights, const std::string& prefix,
                           const EncoderDimensions& d, WeightPrecision precision)
    : attentionNorm_(weights.layerNorm(prefix + ".attn_norm", d.width)),
      qkv_(weights.linear(prefix + ".attn.qkv", 3 * d.width, d.width)),
      attention_{d.width, d.heads},
      attentionOut_(weights.linear(prefix + ".attn.out", d.width, d.width)),
      mlpNorm_(weights.layerNorm(prefix + ".mlp_norm", d.width)),
      fc1_(weights.linear(prefix + ".mlp.fc1", d.feedForward, d.width)),
      fc2_(weights.linear(prefix + ".mlp.fc2", d.width, d.feedForward)) {
  if (precision != WeightPrecision::reduced || !kernels::bf16ProductsAvailable()) return;
  // The queries, keys and values are kept a head at a time, in panels of whole heads.
  const int headSize = d.width / d.heads;
  for (ops::Linear* linear : {&qkv_, &attentionOut_, &fc1_, &fc2_}) {
    const kernels::Matrix source = linear->weight;
    linear->weight = roundedCopies_
                         .emplace_back(std::make_unique<kernels::Bf16Matrix>(
                             source, linear == &qkv_ ? headSize : 1))
                         ->view();
    weights.release(source);
  }
}

EncoderBlock::Workspace::Workspace(const EncoderDimensions& d, int length)
    : normed(static_cast<std::size_t>(length) * d.width),
      shared(static_cast<std::size_t>(length) * std::max(4 * d.width, d.feedForward)),
      qkv(shared.data()),
      attended(qkv + static_cast<std::size_t>(length) * 3 * d.width),
      hidden(shared.data()),
      heads(reinterpret_cast<std::uint16_t*>(shared.data())),
      hiddenSize(static_cast<std::size_t>(length) * d.feedForward) {}

void EncoderBlock::apply(float* x, int length, Workspace& w) const {
  attentionNorm_.apply(x, length, w.normed.data());
  if (roundedCopies_.empty()) {
    qkv_.apply(w.normed.data(), length, w.qkv);
    attention_.apply(w.qkv, length, w.attended);
  } else {
    kernels::gemmBf16(qkv_.weight, w.normed.data(), length, w.heads,
                      attention_.width / attention_.heads, qkv_.bias);
    attention_.applyBf16(w.heads, length, w.attended);
  }
  attentionOut_.accumulate(w.attended, length, x);
  mlpNorm_.apply(x, length, w.normed.data());
  fc1_.apply(w.normed.data(), length, w.hidden);
  ops::gelu(w.hidden, w.hiddenSize);
  fc2_.accumulate(w.hidden, length, x);
}

}  // namespace platform::ml::layers
