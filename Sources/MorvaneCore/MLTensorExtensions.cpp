/*
 * Reads tensors back through the platform's tensor accessors; only the integer path checks the
 * scalar type, and it aborts instead of throwing.
 */
#include "MorvaneCore/MLTensorExtensions.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace morvane {

std::vector<std::int64_t> toIntArray(const platform::ml::MLTensor& tensor) {
  if (tensor.scalarType() != platform::ml::MLTensorScalarType::int32) {
    std::fprintf(stderr, "Unsupported scalar type: %s\n",
                 std::string(platform::ml::scalarTypeName(tensor.scalarType())).c_str());
    // abort ends the process without unwinding, so no caller can catch this.
    std::abort();
  }
  auto scalars = tensor.int32Scalars();
  // Each int32 scalar widens to int64 as it is copied into the vector.
  return {scalars.begin(), scalars.end()};
}

std::vector<float> toFloatArray(const platform::ml::MLTensor& tensor) {
  return tensor.floatScalars();
}

std::shared_ptr<platform::ml::MLMultiArray> toMLMultiArray(const platform::ml::MLTensor& tensor) {
  return tensor.toMLMultiArray();
}

}  // namespace morvane
