/*
 * Shared helpers for the Whisper networks' feature arrays: named inputs fetched or rejected as
 * invalidInput, float16 storage seen as raw binary16 bits, channel-major half arrays walked row by
 * row in floats, and float16 arrays made from floats.
 */
#include "Platform/ML/Networks/NetworkFeatures.h"

#include <algorithm>

#include "Platform/ML/Kernels/FloatBuffer.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"
#include "Platform/ML/MLModelError.h"

namespace platform::ml::networks {

const MLMultiArray& inputArray(const MLFeatureProvider& inputs, const std::string& name) {
  return *sharedInputArray(inputs, name);
}

std::shared_ptr<const MLMultiArray> sharedInputArray(const MLFeatureProvider& inputs,
                                                     const std::string& name) {
  auto value = inputs.featureValue(name);
  if (!value || !value->multiArrayValue())
    throw MLModelError(MLModelError::Case::invalidInput, "Missing input array \"" + name + "\"");
  return value->multiArrayValue();
}

const std::uint16_t* halfBits(const MLMultiArray& array) {
  return reinterpret_cast<const std::uint16_t*>(array.data<Half>());
}

std::uint16_t* halfBits(MLMultiArray& array) {
  return reinterpret_cast<std::uint16_t*>(array.data<Half>());
}

void channelRows(const std::uint16_t* array, int channels, int length,
                 const std::function<void(int t, const float* row)>& row) {
  // A block of steps: each channel's run widened at once, then read across.
  constexpr int kSteps = 64;
  // Blocks of 64 steps are the unit handed to the threads: a length of 1500 makes 24 blocks, the
  // last of 1500 − 23·64 = 28 steps. Widening each channel's contiguous run first keeps the half
  // reads sequential; each step is then gathered across channels.
  kernels::parallelFor(
      (length + kSteps - 1) / kSteps, 1, [&](std::int64_t begin, std::int64_t end) {
        // Kept per thread between calls and only resized; values is rewritten for every row, so
        // row must copy what it needs before it returns.
        thread_local kernels::FloatBuffer widened, values;
        widened.resize(static_cast<std::size_t>(channels) * kSteps);
        values.resize(static_cast<std::size_t>(channels));
        for (auto block = begin; block < end; ++block) {
          const int first = static_cast<int>(block) * kSteps;
          const int steps = std::min(kSteps, length - first);
          for (int c = 0; c < channels; ++c)
            kernels::halfToFloat(array + static_cast<std::size_t>(c) * length + first,
                                 widened.data() + static_cast<std::size_t>(c) * kSteps,
                                 static_cast<std::size_t>(steps));
          for (int t = 0; t < steps; ++t) {
            for (int c = 0; c < channels; ++c)
              values[c] = widened[static_cast<std::size_t>(c) * kSteps + t];
            row(first + t, values.data());
          }
        }
      });
}

std::shared_ptr<MLMultiArray> halfArray(std::vector<std::int64_t> shape, const float* values) {
  auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float16);
  // values must hold the shape's full element count.
  kernels::floatToHalf(values, halfBits(*array), static_cast<std::size_t>(array->count()));
  return array;
}

}  // namespace platform::ml::networks
