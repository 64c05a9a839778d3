/*
 * Looks tensors up by name in a safetensors file, checks each shape exactly through shaped(), and
 * hands out pointers or matrix views over the file's tensor data. A wrong shape fails before any
 * pointer is formed. linear and layerNorm pair a weight with its bias under one prefix. release
 * lets the file drop a matrix's pages once a network has copied it.
 */
#include "Platform/ML/Layers/Weights.h"

#include <algorithm>

#include "Platform/ML/MLModelError.h"

namespace platform::ml::layers {

namespace {

// Shapes must match element for element and in rank, so [384] does not match [1, 384].
const SafeTensorView& shaped(const SafeTensorsFile& file, const std::string& name,
                             const std::vector<std::int64_t>& shape) {
  const SafeTensorView& view = file.tensor(name);
  if (view.shape != shape) {
    throw MLModelError(MLModelError::Case::invalidWeights,
                       "Weight " + name + " in " + file.path().string() + " has shape " +
                           MLMultiArray::shapeText(view.shape) + ", expected " +
                           MLMultiArray::shapeText(shape));
  }
  return view;
}

}  // namespace

WeightPrecision precisionFor(MLComputeUnits units) {
  return units == MLComputeUnits::cpuOnly ? WeightPrecision::full : WeightPrecision::reduced;
}

const float* Weights::floats(const std::string& name,
                             const std::vector<std::int64_t>& shape) const {
  return shaped(file_, name, shape).elements<float>().data();
}

kernels::Matrix Weights::matrix(const std::string& name, int rows, int columns) const {
  return matrix(name, {rows, columns});
}

kernels::Matrix Weights::matrix(const std::string& name,
                                const std::vector<std::int64_t>& shape) const {
  const SafeTensorView& view = shaped(file_, name, shape);
  const int rows = static_cast<int>(shape.at(0));
  // Columns come from the element count, so shape [6, 4, 8] gives 6 rows and 192 / 6 = 32 columns;
  // the max keeps a zero first dimension from dividing by zero.
  const int columns = static_cast<int>(view.count() / std::max<std::int64_t>(rows, 1));
  // F16 tensors keep their half-precision elements; any other dtype is read through
  // elements<float>().
  if (view.dtype == SafeTensorDType::F16)
    return {view.elements<Half>().data(), kernels::ElementType::float16, rows, columns};
  return {view.elements<float>().data(), kernels::ElementType::float32, rows, columns};
}

ops::Linear Weights::linear(const std::string& prefix, int outFeatures, int inFeatures) const {
  return {matrix(prefix + ".weight", outFeatures, inFeatures),
          floats(prefix + ".bias", {outFeatures})};
}

ops::LayerNorm Weights::layerNorm(const std::string& prefix, int size) const {
  return {floats(prefix + ".weight", {size}), floats(prefix + ".bias", {size}), size};
}

void Weights::release(const kernels::Matrix& matrix) const {
  file_.releasePages(kernels::bytesOf(matrix));
}

}  // namespace platform::ml::layers
