// One prediction of a speech model stage inside its signpost interval, closed on every way out.
#pragma once

#include <memory>
#include <string>

#include "Platform/ML/MLFeatureProvider.h"
#include "Platform/ML/MLModel.h"
#include "Telvari/Utilities/Signposter.h"

namespace telvari {

// Checks cancellation, then predicts inside the interval `signpostName`, and returns the output's
// array `outputName` (null when missing or not an array). Prediction errors pass unchanged.
std::shared_ptr<platform::ml::MLMultiArray> predictStage(
    const platform::ml::MLModel& model, const platform::ml::MLFeatureProvider& input,
    const std::string& outputName, const std::string& signpostName, const Signposter& signposter);

}  // namespace telvari
