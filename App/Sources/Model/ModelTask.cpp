#include "Model/ModelTask.h"

#include <thread>
#include <utility>

#include "Platform/Concurrency/Cancellation.h"

namespace quibrant {

void ModelTask::run(std::function<void()> step) {
  // Detached: the GUI thread must never wait for a step, also not when the model goes away; the
  // step keeps alive what it uses.
  std::thread([token = stop_.get_token(), step = std::move(step)] {
    platform::CancellationScope scope(token);
    step();
  }).detach();
}

}  // namespace quibrant
