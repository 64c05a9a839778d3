#include "Platform/ML/Networks/StepThreading.h"

namespace platform::ml {

bool StepThreading::nextInParallel() {
  ++steps_;
  trial_ = seconds_[0] == 0 || seconds_[1] == 0 || steps_ % kTrialEvery == 0;
  if (seconds_[1] == 0)
    parallel_ = true;
  else if (seconds_[0] == 0)
    parallel_ = false;
  else
    parallel_ = (seconds_[1] < seconds_[0]) != trial_;
  return parallel_;
}

void StepThreading::record(std::chrono::steady_clock::duration took) {
  const double seconds = std::chrono::duration<double>(took).count();
  double& estimate = seconds_[parallel_];
  // A trial stands for its way until the next one, so that a way that became faster is taken at
  // once; a way taken step after step follows recent steps, and a single step that the system held
  // back weighs little.
  estimate = trial_ ? seconds : 0.75 * estimate + 0.25 * seconds;
}

}  // namespace platform::ml
