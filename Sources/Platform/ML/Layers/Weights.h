// Borrowed weights found by name in a model's weights file, their shapes checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/ML/Kernels/Matrix.h"
#include "Platform/ML/MLComputeUnits.h"
#include "Platform/ML/Ops/LayerNorm.h"
#include "Platform/ML/Ops/Linear.h"
#include "Platform/ML/SafeTensors.h"

namespace platform::ml::layers {

// Reduced keeps matrices in forms that compute faster in less precision. The decoder rounds its
// vocabulary, MLP and self-attention matrices (the bulk of its weights) and its cross-attention
// query to int8, while the cross-attention keys and output projection stay in binary16: the keys
// set the alignment weights, and rounding the output projection would take the logits past the
// reduced path's bound. The encoder rounds its matrices to bfloat16 where the processor has
// bfloat16 products.
enum class WeightPrecision { full, reduced };

// Any unit but cpuOnly computes in reduced precision.
WeightPrecision precisionFor(MLComputeUnits units);

class Weights {
 public:
  // `file` must outlive every pointer handed out.
  explicit Weights(const SafeTensorsFile& file) : file_(file) {}

  // The F32 tensor `name` of exactly `shape`; throws MLModelError(invalidWeights) otherwise.
  const float* floats(const std::string& name, const std::vector<std::int64_t>& shape) const;
  // The F32 or F16 tensor `name` of shape [rows, columns]; throws MLModelError(invalidWeights)
  // otherwise.
  kernels::Matrix matrix(const std::string& name, int rows, int columns) const;
  // The F32 or F16 tensor `name` of exactly `shape` as a matrix of shape[0] rows, the other
  // dimensions flattened into its columns.
  kernels::Matrix matrix(const std::string& name, const std::vector<std::int64_t>& shape) const;
  // "<prefix>.weight" [out, in] (F32 or F16) and "<prefix>.bias" [out].
  ops::Linear linear(const std::string& prefix, int outFeatures, int inFeatures) const;
  // "<prefix>.weight" and "<prefix>.bias", both [size].
  ops::LayerNorm layerNorm(const std::string& prefix, int size) const;

  // Gives the pages of a matrix handed out here back to the system, once a network has copied it
  // into another form.
  void release(const kernels::Matrix& matrix) const;

 private:
  const SafeTensorsFile& file_;
};

}  // namespace platform::ml::layers
