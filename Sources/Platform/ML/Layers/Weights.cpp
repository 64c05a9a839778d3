#include "Platform/ML/Layers/Weights.h"

#include "Platform/ML/MLModelError.h"

namespace platform::ml::layers {

const float* Weights::floats(const std::string& name, const std::vector<std::int64_t>& shape) const {
  const SafeTensorView& view = file_.tensor(name);
  if (view.shape != shape) {
    throw MLModelError(MLModelError::Case::invalidWeights,
                       "Weight " + name + " in " + file_.path().string() + " has shape " +
                           MLMultiArray::shapeText(view.shape) + ", expected " + MLMultiArray::shapeText(shape));
  }
  return view.elements<float>().data();
}

ops::Linear Weights::linear(const std::string& prefix, int outFeatures, int inFeatures) const {
  return {floats(prefix + ".weight", {outFeatures, inFeatures}), floats(prefix + ".bias", {outFeatures}),
          outFeatures, inFeatures};
}

ops::LayerNorm Weights::layerNorm(const std::string& prefix, int size) const {
  return {floats(prefix + ".weight", {size}), floats(prefix + ".bias", {size}), size};
}

}  // namespace platform::ml::layers
