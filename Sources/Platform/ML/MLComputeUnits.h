// Where a model may run. Everything runs on the CPU here; the choice is kept and shown.
#pragma once

#include <cstdint>

namespace platform::ml {

enum class MLComputeUnits : std::int32_t {
  cpuOnly = 0,
  cpuAndGPU = 1,
  all = 2,
  cpuAndNeuralEngine = 3,
};

struct MLModelConfiguration {
  MLComputeUnits computeUnits = MLComputeUnits::all;
};

// Per-prediction options; this runtime has none to set.
struct MLPredictionOptions {};

}  // namespace platform::ml
