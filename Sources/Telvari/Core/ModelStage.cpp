/*
 * Runs one model stage for a caller that names the output array it wants. The cancellation check
 * comes before the signpost object is built, so an already cancelled task opens no interval and
 * runs no prediction.
 */
#include "Telvari/Core/ModelStage.h"

#include "MorvaneCore/MLModelExtensions.h"
#include "Platform/Concurrency/Cancellation.h"
#include "Telvari/Utilities/EngineLogging.h"

namespace telvari {
std::shared_ptr<platform::ml::MLMultiArray> predictStage(
    const platform::ml::MLModel& model, const platform::ml::MLFeatureProvider& input,
    const std::string& outputName, const std::string& signpostName, const Signposter& signposter) {
  platform::checkCancellation();
  SignpostInterval interval(signpostName, signposter);
  auto output = morvane::asyncPrediction(model, input, platform::ml::MLPredictionOptions{});
  // Only outputName is read; any other feature of the prediction is dropped along with output.
  auto value = output->featureValue(outputName);
  return value ? value->multiArrayValue() : nullptr;
}

}  // namespace telvari
