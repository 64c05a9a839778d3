// Where each of the three speech models runs.
#pragma once

#include "Platform/ML/MLComputeUnits.h"

namespace telvari {

// The defaults are the engine's default compute options; on this platform the audio encoder's
// default is the one of current systems (cpuAndNeuralEngine).
struct ModelComputeOptions {
  platform::ml::MLComputeUnits melCompute = platform::ml::MLComputeUnits::cpuAndGPU;
  platform::ml::MLComputeUnits audioEncoderCompute =
      platform::ml::MLComputeUnits::cpuAndNeuralEngine;
  platform::ml::MLComputeUnits textDecoderCompute =
      platform::ml::MLComputeUnits::cpuAndNeuralEngine;

  friend bool operator==(const ModelComputeOptions&, const ModelComputeOptions&) = default;
};

}  // namespace telvari
