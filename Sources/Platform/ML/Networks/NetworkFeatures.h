// Reading and making the feature arrays of the Whisper networks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/ML/MLFeatureProvider.h"
#include "Platform/ML/MLMultiArray.h"

namespace platform::ml::networks {

// The array of input `name`; the runtime has checked that it is there, contiguous and declared.
const MLMultiArray& inputArray(const MLFeatureProvider& inputs, const std::string& name);
// The same array shared, for what is kept as long as the caller keeps the array.
std::shared_ptr<const MLMultiArray> sharedInputArray(const MLFeatureProvider& inputs,
                                                     const std::string& name);

// The binary16 bit patterns of a float16 array.
const std::uint16_t* halfBits(const MLMultiArray& array);
std::uint16_t* halfBits(MLMultiArray& array);

// The rows of a binary16 array held channel-major, array[channels, length]: row(t, values) gets
// row t's channels as floats, on the kernels' threads, a block of rows at a time.
void channelRows(const std::uint16_t* array, int channels, int length,
                 const std::function<void(int t, const float* row)>& row);

// A new float16 array of `shape` holding `values` rounded to nearest.
std::shared_ptr<MLMultiArray> halfArray(std::vector<std::int64_t> shape, const float* values);

}  // namespace platform::ml::networks
