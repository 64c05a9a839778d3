#include "Platform/ML/Kernels/Threads.h"

#include <algorithm>
#include <atomic>
#include <thread>


namespace platform::ml::kernels {

namespace {
std::atomic<int>& configuredThreads() {
  static std::atomic<int> count{std::max(1, static_cast<int>(std::thread::hardware_concurrency()))};
  return count;
}
}  // namespace

void setThreadCount(int count) {
  configuredThreads() = std::max(1, count);
}

int threadCount() { return configuredThreads(); }

void parallelFor(std::int64_t count, std::int64_t grain,
                 const std::function<void(std::int64_t, std::int64_t)>& body) {
  if (count <= 0) return;
  const std::int64_t chunks =
      std::min<std::int64_t>(threadCount(), std::max<std::int64_t>(1, count / std::max<std::int64_t>(1, grain)));
  if (chunks <= 1) {
    body(0, count);
    return;
  }
#pragma omp parallel for num_threads(static_cast<int>(chunks)) schedule(static, 1)
  for (std::int64_t chunk = 0; chunk < chunks; ++chunk) {
    body(count * chunk / chunks, count * (chunk + 1) / chunks);
  }
}

}  // namespace platform::ml::kernels
