// One pre-norm block of the text decoder, run for a single token: cached causal self-attention,
// cross-attention over the encoder output, then the MLP.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Platform/ML/Layers/Weights.h"
#include "Platform/ML/Ops/CachedSelfAttention.h"
#include "Platform/ML/Ops/CrossAttention.h"
#include "Platform/ML/Ops/LayerNorm.h"
#include "Platform/ML/Ops/Linear.h"

namespace platform::ml::layers {

struct DecoderDimensions {
  int width = 0;
  int heads = 0;
  int feedForward = 0;
};

// The step's view of one layer's rows in the binary16 key and value caches.
struct LayerCache {
  const std::uint16_t* keys = nullptr;  // channel c's row at keys + c·rowStride
  const std::uint16_t* values = nullptr;
  long rowStride = 0;
  const ops::CacheColumns* columns = nullptr;
};

class DecoderBlock {
 public:
  // Weights "<prefix>.self_attn_norm", ".self_attn.qkv" [3·width, width], ".self_attn.out",
  // ".cross_attn_norm", ".cross_attn.q", ".cross_attn.kv" [2·width, width], ".cross_attn.out",
  // ".mlp_norm", ".mlp.fc1", ".mlp.fc2".
  DecoderBlock(const Weights& weights, const std::string& prefix,
               const DecoderDimensions& dimensions);

  // The projection of an encoder output eᵀ[length, width] to the keys and values
  // [length, 2·width] that apply() takes.
  const ops::Linear& crossKeysValues() const { return crossKeysValues_; }

  // Replaces the MLP's matrices with what `replace` makes of them; the caller keeps what the new
  // ones borrow alive.
  void replaceFeedForwardMatrices(
      const std::function<kernels::Matrix(const kernels::Matrix&)>& replace);

  // Reused buffers for one step; grown on first use.
  struct Workspace {
    std::vector<float> normed, qkv, attended, hidden;
    ops::CachedSelfAttention::Scratch self;
    ops::CrossAttention::Scratch cross;
  };

  // x[width] ← block(x). Writes this step's key and value to keyUpdate/valueUpdate [width] and
  // the cross-attention weights of every head to probabilities [heads, length]. The cross keys
  // and values are float or binary16 (std::uint16_t).
  template <class Element>
  void apply(float* x, const LayerCache& cache, const Element* keysValues, int length,
             Workspace& workspace, float* keyUpdate, float* valueUpdate,
             float* probabilities) const;

 private:
  DecoderDimensions dimensions_;
  ops::LayerNorm selfNorm_;
  ops::Linear selfQkv_;
  ops::CachedSelfAttention selfAttention_;
  ops::Linear selfOut_;
  ops::LayerNorm crossNorm_;
  ops::Linear crossQuery_;
  ops::Linear crossKeysValues_;
  ops::CrossAttention crossAttention_;
  ops::Linear crossOut_;
  ops::LayerNorm mlpNorm_;
  ops::Linear fc1_;
  ops::Linear fc2_;
};

}  // namespace platform::ml::layers
