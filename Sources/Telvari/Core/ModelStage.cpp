#include "Telvari/Core/ModelStage.h"

#include "MorvaneCore/MLModelExtensions.h"
#include "Platform/Concurrency/Cancellation.h"
#include "Telvari/Utilities/EngineLogging.h"

namespace telvari {
namespace {

class SignpostInterval {
 public:
  SignpostInterval(const std::string& name, const Signposter& signposter)
      : name_(name), signposter_(signposter), state_(Logging::beginSignpost(name, signposter)) {}
  ~SignpostInterval() { Logging::endSignpost(name_, state_, signposter_); }
  SignpostInterval(const SignpostInterval&) = delete;
  SignpostInterval& operator=(const SignpostInterval&) = delete;

 private:
  const std::string& name_;
  const Signposter& signposter_;
  SignpostIntervalState state_;
};

}  // namespace

std::shared_ptr<platform::ml::MLMultiArray> predictStage(
    const platform::ml::MLModel& model, const platform::ml::MLFeatureProvider& input,
    const std::string& outputName, const std::string& signpostName, const Signposter& signposter) {
  platform::checkCancellation();
  SignpostInterval interval(signpostName, signposter);
  auto output = morvane::asyncPrediction(model, input, platform::ml::MLPredictionOptions{});
  auto value = output->featureValue(outputName);
  return value ? value->multiArrayValue() : nullptr;
}

}  // namespace telvari
