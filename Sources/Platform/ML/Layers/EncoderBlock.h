// One pre-norm transformer block of the audio encoder: self-attention, then the MLP.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/ML/Kernels/Bf16Matrix.h"
#include "Platform/ML/Kernels/FloatBuffer.h"
#include "Platform/ML/Layers/Weights.h"
#include "Platform/ML/Ops/LayerNorm.h"
#include "Platform/ML/Ops/Linear.h"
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
  // ".mlp.fc1", ".mlp.fc2".
  EncoderBlock(const Weights& weights, const std::string& prefix,
               const EncoderDimensions& dimensions, WeightPrecision precision);

  // Scratch for one sequence of `length` positions.
  // The MLP's hidden layer takes over the room of the attention's queries, keys, values and
  // output once attention is done: the window's largest buffers, shared. In bfloat16 the
  // queries, keys and values take the first half of their float32 room.
  struct Workspace {
    kernels::FloatBuffer normed, shared;
    float *qkv, *attended, *hidden;
    std::uint16_t* heads;
    std::size_t hiddenSize;
    Workspace(const EncoderDimensions& dimensions, int length);
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
  };

  // x[length, width] ← block(x).
  void apply(float* x, int length, Workspace& workspace) const;

 private:
  ops::LayerNorm attentionNorm_;
  ops::Linear qkv_;
  ops::SelfAttention attention_;
  ops::Linear attentionOut_;
  ops::LayerNorm mlpNorm_;
  ops::Linear fc1_;
  ops::Linear fc2_;
  // The matrices' bfloat16 copies, where they are rounded: the block then computes in bfloat16.
  std::vector<std::unique_ptr<kernels::Bf16Matrix>> roundedCopies_;
};

}  // namespace platform::ml::layers
