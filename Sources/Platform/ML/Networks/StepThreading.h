// Whether a decoding step runs its loops on the kernels' threads or on the caller alone. On a busy
// machine helpers that the system sets aside in the middle of their share make a step slower than
// one thread would, so each way is timed and the faster one taken; the slower one is tried again
// now and then, as the load changes. Steps give the same results either way.
#pragma once

#include <chrono>

namespace platform::ml {

class StepThreading {
 public:
  // Whether the next step should run on the kernels' threads.
  bool nextInParallel();
  // The time the step just chosen took.
  void record(std::chrono::steady_clock::duration took);

 private:
  // Steps between two tries of the slower way.
  static constexpr int kFewestBetweenTrials = 32;
  static constexpr int kMostBetweenTrials = 256;

  double seconds_[2] = {0, 0};  // alone, in parallel; 0 until timed
  int trialEvery_ = kFewestBetweenTrials;
  int sinceTrial_ = 0;
  bool parallel_ = true;
  bool trial_ = true;  // the step chosen is a try of the slower way
};

}  // namespace platform::ml
