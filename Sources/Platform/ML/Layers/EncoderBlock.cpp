#include "Platform/ML/Layers/EncoderBlock.h"

#include "Platform/ML/Ops/Gelu.h"

namespace platform::ml::layers {

EncoderBlock::EncoderBlock(const Weights& weights, const std::string& prefix,
                           const EncoderDimensions& d)
    : attentionNorm_(weights.layerNorm(prefix + ".attn_norm", d.width)),
      qkv_(weights.linear(prefix + ".attn.qkv", 3 * d.width, d.width)),
      attention_{d.width, d.heads},
      attentionOut_(weights.linear(prefix + ".attn.out", d.width, d.width)),
      mlpNorm_(weights.layerNorm(prefix + ".mlp_norm", d.width)),
      fc1_(weights.linear(prefix + ".mlp.fc1", d.feedForward, d.width)),
      fc2_(weights.linear(prefix + ".mlp.fc2", d.width, d.feedForward)) {}

EncoderBlock::Workspace::Workspace(const EncoderDimensions& d, int length)
    : normed(static_cast<std::size_t>(length) * d.width),
      qkv(static_cast<std::size_t>(length) * 3 * d.width),
      attended(static_cast<std::size_t>(length) * d.width),
      hidden(static_cast<std::size_t>(length) * d.feedForward) {}

void EncoderBlock::apply(float* x, int length, Workspace& w) const {
  attentionNorm_.apply(x, length, w.normed.data());
  qkv_.apply(w.normed.data(), length, w.qkv.data());
  attention_.apply(w.qkv.data(), length, w.attended.data());
  attentionOut_.accumulate(w.attended.data(), length, x);
  mlpNorm_.apply(x, length, w.normed.data());
  fc1_.apply(w.normed.data(), length, w.hidden.data());
  ops::gelu(w.hidden.data(), w.hidden.size());
  fc2_.accumulate(w.hidden.data(), length, x);
}

}  // namespace platform::ml::layers
