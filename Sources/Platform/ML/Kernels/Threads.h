// The worker threads that kernels spread their loops and matrix products over (OpenMP teams).
#pragma once

#include <cstdint>
#include <functional>

namespace platform::ml::kernels {

// Threads used by every later kernel call, in every thread (at least 1). Defaults to the
// number of processors.
void setThreadCount(int count);
int threadCount();

// Calls body(begin, end) on disjoint ranges that cover [0, count), in parallel. Ranges hold at
// least `grain` items, so small loops stay on the calling thread. The body must not throw.
void parallelFor(std::int64_t count, std::int64_t grain,
                 const std::function<void(std::int64_t begin, std::int64_t end)>& body);

}  // namespace platform::ml::kernels
