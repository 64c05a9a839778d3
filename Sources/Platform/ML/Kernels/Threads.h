// The worker threads that kernels spread their loops and matrix products over. The caller works
// too and takes whatever chunks no worker has claimed, so a loop never waits for a worker that is
// slow to wake (a loaded machine) and costs at most what it costs on one thread. Loops take no
// more threads than the processors that other programs leave free, and at least two.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace platform::ml::kernels {

// Threads used by every later kernel call, the caller included (at least 1). Defaults to the
// number of processors.
void setThreadCount(int count);
int threadCount();
// Counts the changes in the threads that loops may take as other programs' load changes: a time
// measured before the last one says little of the loops after it.
std::uint64_t loadChanges();
// Threads that a loop started here would run on: 1 inside a loop's body, else threadCount().
int threadsHere();

// A borrowed callable body(begin, end); the callable must outlive the loop that runs it.
class RangeBody {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, RangeBody>>>
  RangeBody(F&& body)  // NOLINT: implicit, so that loops take lambdas
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(body)))),
        call_([](void* object, std::int64_t begin, std::int64_t end) {
          (*static_cast<std::remove_reference_t<F>*>(object))(begin, end);
        }) {}

  void operator()(std::int64_t begin, std::int64_t end) const { call_(object_, begin, end); }

  // The same for every body of one callable type, so for the loops of one place in the code.
  const void* code() const { return reinterpret_cast<const void*>(call_); }

 private:
  void* object_;
  void (*call_)(void*, std::int64_t, std::int64_t);
};

// Calls body(begin, end) on disjoint ranges that cover [0, count), in parallel. Ranges hold at
// least `grain` items, so small loops stay on the calling thread, as do loops started inside a
// loop's body and loops started while another thread's loop holds the workers. The body must not
// throw.
void parallelFor(std::int64_t count, std::int64_t grain, RangeBody body);

// Calls body(group, item) once for each of `items` items of each of `groups` groups, in parallel,
// where a thread pays to start on a group (a panel made, a head packed) and then takes its items
// cheaply: each thread takes a group no thread has taken yet and its items one at a time, and once
// every group is taken, items of the group with the most left. Each thread starts on few groups,
// and the threads end together. The body must not throw.
template <class Body>
void parallelForGroups(std::int64_t groups, int items, const Body& body) {
  if (groups <= 0 || items <= 0) return;
  const std::unique_ptr<std::atomic<int>[]> taken(new std::atomic<int>[groups] {});
  std::atomic<std::int64_t> untouched{0};
  parallelFor(std::min<std::int64_t>(groups * items, threadsHere()), 1,
              [&](std::int64_t, std::int64_t) {
                for (;;) {
                  std::int64_t group = untouched.fetch_add(1, std::memory_order_relaxed);
                  if (group >= groups) {
                    int most = 0;
                    for (std::int64_t g = 0; g < groups; ++g) {
                      const int left = items - taken[g].load(std::memory_order_relaxed);
                      if (left > most) {
                        most = left;
                        group = g;
                      }
                    }
                    if (most == 0) return;
                  }
                  for (int item = taken[group].fetch_add(1, std::memory_order_relaxed);
                       item < items; item = taken[group].fetch_add(1, std::memory_order_relaxed))
                    body(group, item);
                }
              });
}

// While one lives, the loops its thread starts run on that thread alone.
class SerialLoops {
 public:
  SerialLoops();
  ~SerialLoops();
  SerialLoops(const SerialLoops&) = delete;
  SerialLoops& operator=(const SerialLoops&) = delete;

 private:
  bool saved_;
};

}  // namespace platform::ml::kernels
