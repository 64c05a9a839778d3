// One pre-norm block of the text decoder, run for a single token: cached causal self-attention,
// cross-attention over the encoder output, then the MLP. A step reads every weight once and
// little else. Each attention runs its heads as one parallel loop (a task takes a head: its
// projections and its attention), then its output projection; the MLP runs its two products.
// Every output is summed in one thread in a fixed order, so results do not depend on the number
// of threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/ML/Kernels/Int8Matrix.h"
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
  // In reduced precision the self-attention, cross-attention query and MLP matrices are rounded
  // to int8, and the pages of the file's matrices that were rounded are given back.
  DecoderBlock(const Weights& weights, const std::string& prefix,
               const DecoderDimensions& dimensions, WeightPrecision precision);

  // The projection of an encoder output eᵀ[length, width] to the keys and values
  // [length, 2·width] that apply() takes.
  const ops::Linear& crossKeysValues() const { return crossKeysValues_; }

  // Reused buffers for one step; grown on first use.
  struct Workspace {
    std::vector<float> normed, qkv, attended, hidden;
    ops::CachedSelfAttention::Scratch self;
  };

  // x[width] ← block(x). Writes this step's key and value to keyUpdate/valueUpdate [width] and
  // the cross-attention weights of every head to probabilities [heads, length]. The cross keys
  // and values, laid out as ops::CrossAttention takes them, are float or binary16 (std::uint16_t);
  // roundedValues, when not null, holds every head's values in int8, and keysValues then only the
  // keys.
  template <class Element>
  void apply(float* x, const LayerCache& cache, const Element* keysValues,
             const kernels::Int8Matrix* roundedValues, int length, Workspace& workspace,
             float* keyUpdate, float* valueUpdate, float* probabilities) const;

 private:
  void selfAttend(float* x, const LayerCache& cache, Workspace& w, float* keyUpdate,
                  float* valueUpdate) const;
  template <class Element>
  void crossAttend(float* x, const Element* keysValues, const kernels::Int8Matrix* roundedValues,
                   int length, Workspace& w, float* probabilities) const;
  void feedForward(float* x, Workspace& w) const;

  DecoderDimensions dimensions_;
  ops::LayerNorm selfNorm_;
  ops::Linear selfQkv_;  // queries, keys and values: rows from 0, width and 2·width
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
  // What the matrices above borrow in place of the file's.
  std::vector<kernels::Int8Matrix> roundedCopies_;
};

}  // namespace platform::ml::layers
