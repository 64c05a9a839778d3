#include "Platform/ML/Kernels/Threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::ml::kernels {

namespace {

std::atomic<int>& configuredThreads() {
  static std::atomic<int> count{std::max(1, static_cast<int>(std::thread::hardware_concurrency()))};
  return count;
}

// Set in the pool's workers, and in a caller while it runs a loop: loops started there run inline.
thread_local bool insideLoop = false;

void relax() {
#if defined(__x86_64__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// One loop at a time. Chunks are claimed through `claims`, whose high half is the loop's
// generation: a worker that wakes after its loop ended cannot claim a chunk of the next one, and
// the loop's fields stay valid while any of its chunks is unclaimed or running.
class WorkerPool {
 public:
  ~WorkerPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    workers_.clear();
  }

  // False when another caller's loop holds the pool.
  bool tryRun(std::int64_t count, std::int64_t chunks, int helpers, const RangeBody& body) {
    if (busy_.exchange(true, std::memory_order_acquire)) return false;
    std::uint64_t generation;
    {
      std::lock_guard lock(mutex_);
      while (static_cast<int>(workers_.size()) < helpers) workers_.emplace_back([this] { work(); });
      generation = ++generation_;
      published_.store(generation, std::memory_order_release);
      body_ = &body;
      count_ = count;
      chunks_ = chunks;
      done_.store(0, std::memory_order_relaxed);
      claims_.store(generation << 32, std::memory_order_release);
    }
    for (int i = 0; i < helpers; ++i) wake_.notify_one();
    runChunks(generation, body, count, chunks);
    int finished = done_.load(std::memory_order_acquire);
    for (int spin = 0; finished < chunks && spin < 4096; ++spin) {
      relax();
      finished = done_.load(std::memory_order_acquire);
    }
    while (finished < chunks) {
      done_.wait(finished, std::memory_order_acquire);
      finished = done_.load(std::memory_order_acquire);
    }
    busy_.store(false, std::memory_order_release);
    return true;
  }

 private:
  void runChunks(std::uint64_t generation, const RangeBody& body, std::int64_t count,
                 std::int64_t chunks) {
    std::uint64_t claim = claims_.load(std::memory_order_acquire);
    while ((claim >> 32) == (generation & 0xFFFFFFFFu) &&
           static_cast<std::int64_t>(claim & 0xFFFFFFFFu) < chunks) {
      if (!claims_.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel)) continue;
      const auto chunk = static_cast<std::int64_t>(claim & 0xFFFFFFFFu);
      body(count * chunk / chunks, count * (chunk + 1) / chunks);
      if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) done_.notify_all();
      claim = claims_.load(std::memory_order_acquire);
    }
  }

  void work() {
    insideLoop = true;
    std::uint64_t seen = 0;
    for (;;) {
      // Loops come in bursts, one per op of every layer of every decoding step, each a few tens of
      // microseconds apart: half a millisecond of spinning saves a sleep and a wake-up each.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
      for (int spin = 1; published_.load(std::memory_order_acquire) == seen; ++spin) {
        relax();
        if (spin % 64 == 0 && std::chrono::steady_clock::now() > deadline) break;
      }
      std::uint64_t generation;
      const RangeBody* body;
      std::int64_t count, chunks;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation = generation_;
        body = body_;
        count = count_;
        chunks = chunks_;
      }
      runChunks(generation, *body, count, chunks);
    }
  }

  std::atomic<bool> busy_{false};
  std::atomic<std::uint64_t> claims_{0};
  std::atomic<std::uint64_t> published_{0};  // generation_, for spinning workers
  std::atomic<int> done_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::uint64_t generation_ = 0;
  const RangeBody* body_ = nullptr;
  std::int64_t count_ = 0;
  std::int64_t chunks_ = 0;
  std::vector<std::jthread> workers_;  // last: joined before the fields above go
};

WorkerPool& pool() {
  static WorkerPool workers;
  return workers;
}

}  // namespace

void setThreadCount(int count) {
  configuredThreads() = std::max(1, count);
}

int threadCount() {
  return configuredThreads();
}

void parallelFor(std::int64_t count, std::int64_t grain, RangeBody body) {
  if (count <= 0) return;
  const int threads = threadCount();
  // Up to four chunks a thread: a worker that the system holds back mid-chunk delays the loop by
  // a quarter of its share, not all of it.
  const std::int64_t chunks = std::min<std::int64_t>(
      4L * threads, std::max<std::int64_t>(1, count / std::max<std::int64_t>(1, grain)));
  if (chunks > 1 && threads > 1 && !insideLoop) {
    insideLoop = true;
    const bool ran = pool().tryRun(
        count, chunks, static_cast<int>(std::min<std::int64_t>(chunks, threads) - 1), body);
    insideLoop = false;
    if (ran) return;
  }
  body(0, count);
}

}  // namespace platform::ml::kernels
