// One pre-norm transformer block of the audio encoder: self-attention, then the MLP, over a
// window's rows at once. Its products run in bfloat16 (reduced precision, where the processor has
// bfloat16 products) or float32; the residual stream stays float32.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Platform/ML/Kernels/DnnlMatmul.h"
#include "Platform/ML/Kernels/FloatBuffer.h"
#include "Platform/ML/Layers/Weights.h"
#include "Platform/ML/Ops/LayerNorm.h"
#include "Platform/ML/Ops/PackedLinear.h"
#include "Platform/ML/Ops/SelfAttention.h"

namespace platform::ml::layers {

struct EncoderDimensions {
  int width = 0;
  int heads = 0;
  int feedForward = 0;
};

class EncoderBlock {
 public:
  // Weights "<prefix>.attn_norm", ".attn.qkv" [3·width, width], ".attn.out", ".mlp_norm",
  // ".mlp.fc1", ".mlp.fc2"; the matrices packed for products in `type`.
  EncoderBlock(const Weights& weights, const std::string& prefix,
               const EncoderDimensions& dimensions, kernels::DnnlType type);

  // Buffers of the products' inputs and results for sequences of up to `length` positions, kept
  // from window to window. The MLP's hidden layer takes over the room of the attention's queries,
  // keys, values and results once attention is done: the window's largest buffers, shared.
  struct Workspace {
    using Bytes = std::vector<std::byte, kernels::UnsetAllocator<std::byte>>;
    Bytes normed, shared;
    // Each at least as large as asked, for whoever uses them before the blocks.
    Workspace(const EncoderDimensions& dimensions, int length, kernels::DnnlType type,
              std::size_t normedBytes = 0, std::size_t sharedBytes = 0);
  };

  // The block's first step: rows [first, first + count) of x normalised for its attention, into
  // the workspace.
  void normalize(const float* x, int first, int count, Workspace& workspace) const;
  // x[length, width] ← block(x), x's rows already normalised for its attention. The next block's
  // normalisation, where there is one, is done as the rows of x come final.
  void apply(float* x, int length, Workspace& workspace, const EncoderBlock* next) const;

 private:
  kernels::DnnlType type_;
  ops::LayerNorm attentionNorm_;
  ops::PackedLinear qkv_;
  ops::SelfAttention attention_;
  ops::PackedLinear attentionOut_;
  ops::LayerNorm mlpNorm_;
  ops::PackedLinear fc1_;
  ops::PackedLinear fc2_;
};

}  // namespace platform::ml::layers
