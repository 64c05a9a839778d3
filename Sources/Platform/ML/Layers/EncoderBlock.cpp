/*
 * Builds one encoder block whose projections are packed for products in the chosen type, and runs
 * it over all length rows of x in place. apply never applies attentionNorm_ itself, so w.normed
 * must already hold it. That comes either from normalize or from the previous block's apply with
 * this block as next, which normalises each band of rows as its fc2 finishes them. The shared
 * buffer first holds the per-head queries, keys and values and the attended rows, and later the
 * MLP's hidden rows.
 */
#include "Platform/ML/Layers/EncoderBlock.h"

#include <algorithm>
#include <memory>

namespace platform::ml::layers {

namespace {

// The layer `prefix` packed for products in `type`, its outputs in panels of whole units; a
// rounded copy gives the file's pages back.
ops::PackedLinear packed(const Weights& weights, const std::string& prefix, int outFeatures,
                         int inFeatures, kernels::DnnlType type, int unit = 1,
                         ops::Activation activation = ops::Activation::none) {
  const ops::Linear linear = weights.linear(prefix, outFeatures, inFeatures);
  ops::PackedLinear layer{
      std::make_unique<kernels::PackedMatrix>(linear.weight, type, kernels::Packing{.unit = unit}),
      linear.bias, activation};
  if (type == kernels::DnnlType::bf16) weights.release(linear.weight);
  return layer;
}

}  // namespace

EncoderBlock::EncoderBlock(const Weights& weights, const std::string& prefix,
                           const EncoderDimensions& d, kernels::DnnlType type)
    : type_(type),
      attentionNorm_(weights.layerNorm(prefix + ".attn_norm", d.width)),
      // The queries, keys and values are kept a head at a time, in panels of whole heads.
      qkv_(packed(weights, prefix + ".attn.qkv", 3 * d.width, d.width, type, d.width / d.heads)),
      attention_{d.width, d.heads, type},
      attentionOut_(packed(weights, prefix + ".attn.out", d.width, d.width, type)),
      mlpNorm_(weights.layerNorm(prefix + ".mlp_norm", d.width)),
      fc1_(packed(weights, prefix + ".mlp.fc1", d.feedForward, d.width, type, 1,
                  ops::Activation::gelu)),
      fc2_(packed(weights, prefix + ".mlp.fc2", d.width, d.feedForward, type)) {}

// Each buffer is at least the bytes asked for. shared needs 4·width elements a row (3·width for
// the heads plus width for attended) or feedForward for hidden. With width 512, feedForward 2048
// and 1500 rows of two-byte elements, that is 6,144,000 bytes.
EncoderBlock::Workspace::Workspace(const EncoderDimensions& d, int length, kernels::DnnlType type,
                                   std::size_t normedBytes, std::size_t sharedBytes)
    : normed(std::max(normedBytes,
                      static_cast<std::size_t>(length) * d.width * kernels::bytesOf(type))),
      shared(std::max(sharedBytes, static_cast<std::size_t>(length) *
                                       std::max(4 * d.width, d.feedForward) *
                                       kernels::bytesOf(type))) {}

void EncoderBlock::normalize(const float* x, int first, int count, Workspace& w) const {
  const int width = attention_.width;
  attentionNorm_.apply(
      x + static_cast<std::size_t>(first) * width, count, type_,
      w.normed.data() + static_cast<std::size_t>(first) * width * kernels::bytesOf(type_));
}

void EncoderBlock::apply(float* x, int length, Workspace& w, const EncoderBlock* next) const {
  const int width = attention_.width;
  const std::size_t element = kernels::bytesOf(type_);
  std::byte* heads = w.shared.data();
  // attended starts after the 3·width·length elements of the heads.
  std::byte* attended = heads + static_cast<std::size_t>(length) * 3 * width * element;
  qkv_.applyInBlocks(w.normed.data(), length, width / attention_.heads, heads);
  attention_.apply(heads, length, attended);
  // Each band of rows normalised for the MLP as soon as the attention's sum makes it final.
  attentionOut_.accumulate(attended, length, x, [&](int first, int count) {
    mlpNorm_.apply(x + static_cast<std::size_t>(first) * width, count, type_,
                   w.normed.data() + static_cast<std::size_t>(first) * width * element);
  });
  // hidden reuses shared from its start, overwriting the heads and attended rows once
  // attentionOut_ has consumed them. mlpNorm_ has likewise overwritten normed after qkv_ read it.
  std::byte* hidden = w.shared.data();
  fc1_.apply(w.normed.data(), length, hidden);
  if (next)
    fc2_.accumulate(hidden, length, x,
                    [&](int first, int count) { next->normalize(x, first, count, w); });
  else
    fc2_.accumulate(hidden, length, x);
}

}  // namespace platform::ml::layers
