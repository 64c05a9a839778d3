// Reading tensors back as plain lists or arrays.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/ML/MLMultiArray.h"
#include "Platform/ML/MLTensor.h"

namespace morvane {

// The scalars of an int32 tensor widened to 64 bits; any other scalar type stops the process
// with "Unsupported scalar type: " and its name (the engine makes only int32 index tensors).
std::vector<std::int64_t> toIntArray(const platform::ml::MLTensor& tensor);
// The scalars of a float32, float16 or int32 tensor as floats.
std::vector<float> toFloatArray(const platform::ml::MLTensor& tensor);
// A new array of the tensor's own element type.
std::shared_ptr<platform::ml::MLMultiArray> toMLMultiArray(const platform::ml::MLTensor& tensor);

}  // namespace morvane
