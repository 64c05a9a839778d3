#include "Platform/ML/Networks/StepThreading.h"

#include <algorithm>

namespace platform::ml {

bool StepThreading::nextInParallel() {
  const bool untimed = seconds_[0] == 0 || seconds_[1] == 0;
  trial_ = untimed || ++sinceTrial_ >= trialEvery_;
  if (trial_) sinceTrial_ = 0;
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
  if (!trial_) {
    // A way taken step after step follows recent steps; a single step that the system held back
    // weighs little.
    estimate = 0.75 * estimate + 0.25 * seconds;
    return;
  }
  // A trial stands for its way until the next one, so that a way that became faster is taken at
  // once. Trials that lose come ever more rarely, as each costs a slow step.
  estimate = seconds;
  const double other = seconds_[!parallel_];
  trialEvery_ = other != 0 && seconds >= other ? std::min(kMostBetweenTrials, 2 * trialEvery_)
                                               : kFewestBetweenTrials;
}

}  // namespace platform::ml
