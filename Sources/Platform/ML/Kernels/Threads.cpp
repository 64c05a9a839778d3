#include "Platform/ML/Kernels/Threads.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/ML/Kernels/ProcessorLoad.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::ml::kernels {

namespace {

std::atomic<int>& configuredThreads() {
  static std::atomic<int> count{std::max(1, static_cast<int>(std::thread::hardware_concurrency()))};
  return count;
}

std::atomic<std::uint64_t> loadChangeCount{0};

// Set in the pool's workers, and in a caller while it runs a loop: loops started there run inline.
thread_local bool insideLoop = false;

constexpr int kSpinMicroseconds = 50;
// Loops run without helpers before one is tried again.
constexpr std::uint64_t kTrialAfterLoops = 64;
// Loops that would take the caller alone this long or more keep a verdict of their own.
constexpr std::chrono::microseconds kLengthyLoop{5000};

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
    for (const auto& worker : workers_) worker->wake.notify_one();
    for (const auto& worker : workers_) worker->thread.join();
  }

  // False when another caller's loop holds the pool.
  bool tryRun(std::int64_t count, std::int64_t chunks, int helpers, const RangeBody& body) {
    if (busy_.exchange(true, std::memory_order_acquire)) return false;
    // Helpers past the processors that other programs leave would share one with them. The last
    // helper is left to the loops' own verdict, which sees what it costs.
    const int most = std::max(
        1, std::min(threadCount(), load_.processorsLeft(std::chrono::steady_clock::now())) - 1);
    if (most != most_) {
      // Verdicts reached with other programs' load of before would keep loops from the
      // processors they left.
      if (most_ != 0) loadChangeCount.fetch_add(1, std::memory_order_relaxed);
      most_ = most;
      sharedHelpers_ = -1;
      for (Admission& admission : admissions_) admission.helpers = -1;
    }
    Admission& admission = admissionOf(body.code(), count);
    int& verdict = admission.lengthy ? admission.helpers : sharedHelpers_;
    helpers = std::min(helpers, admitted(verdict, helpers));
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t generation;
    {
      std::lock_guard lock(mutex_);
      while (static_cast<int>(workers_.size()) < helpers) {
        auto& worker = *workers_.emplace_back(std::make_unique<Worker>());
        worker.thread = std::thread([this, index = static_cast<int>(workers_.size()) - 1,
                                     &wake = worker.wake] { work(index, wake); });
      }
      generation = ++generation_;
      helpers_ = helpers;
      published_.store(generation, std::memory_order_release);
      body_ = &body;
      count_ = count;
      chunks_ = chunks;
      done_.store(0, std::memory_order_relaxed);
      claims_.store(generation << 32, std::memory_order_release);
    }
    for (int i = 0; i < helpers; ++i) workers_[static_cast<std::size_t>(i)]->wake.notify_one();
    const std::int64_t mine = runChunks(generation, body, count, chunks);
    const auto ownShare = std::chrono::steady_clock::now() - start;
    int finished = done_.load(std::memory_order_acquire);
    for (int spin = 0; finished < chunks && spin < 4096; ++spin) {
      relax();
      finished = done_.load(std::memory_order_acquire);
    }
    while (finished < chunks) {
      done_.wait(finished, std::memory_order_acquire);
      finished = done_.load(std::memory_order_acquire);
    }
    if (mine > 0) {
      const auto took = std::chrono::steady_clock::now() - start;
      const auto alone = ownShare * chunks / mine;
      if (helpers > 0 && admission.lengthy)
        judgeLengthy(verdict, took, alone, helpers);
      else if (helpers > 0)
        judge(verdict, took, alone, helpers);
      if (!admission.sized) admission.lengthy = alone >= kLengthyLoop;
      admission.sized = true;
    }
    busy_.store(false, std::memory_order_release);
    return true;
  }

 private:
  // The loops of one place in the code over one count. Short loops (a decoder step's) share one
  // verdict on the helpers worth taking, so that on a busy machine one slow loop sends them all to
  // the caller alone at once. Lengthy ones (a window's products), in which a worker's wake-up is
  // lost, each keep their own: the short loops' verdict would leave them a single thread.
  struct Admission {
    const void* code = nullptr;
    std::int64_t count = 0;
    // Told by the first loop, for good: a loop that changed sides with the load of the machine
    // would meet a verdict that is not its own each time.
    bool sized = false;
    bool lengthy = false;
    int helpers = -1;  // the verdict of a lengthy loop
  };

  Admission& admissionOf(const void* code, std::int64_t count) {
    const auto hash = (reinterpret_cast<std::uintptr_t>(code) >> 4) * 0x9E3779B97F4A7C15ull ^
                      static_cast<std::uint64_t>(count) * 0xC2B2AE3D27D4EB4Full;
    Admission& admission = admissions_[(hash >> 32) % admissions_.size()];
    if (admission.code != code || admission.count != count) admission = {code, count};
    return admission;
  }

  // Helpers a loop may take, out of `wanted`. A busy machine sets workers aside in the middle of
  // their chunks, and the caller then waits for them: while loops run slower with helpers than the
  // caller alone would run them, fewer are taken, down to none; now and then one more is tried.
  // `helpers` is the verdict, -1 before any.
  int admitted(int& helpers, int wanted) {
    if (helpers < 0 || helpers > most_) helpers = most_;
    if (helpers == 0 && ++aloneLoops_ % kTrialAfterLoops == 0) helpers = 1;
    return std::min(wanted, helpers);
  }

  // Takes the measure of a loop that had helpers: its time, against the time the caller's own
  // chunks say it would have taken alone.
  void judge(int& verdict, std::chrono::steady_clock::duration took,
             std::chrono::steady_clock::duration alone, int helpers) {
    // A loop too small for all the admitted helpers says nothing of them: one such loop that
    // missed would otherwise leave the large loops after it without helpers.
    if (helpers < verdict) return;
    if (took >= alone)
      verdict = helpers / 2;
    else
      verdict = std::min(most_, 2 * helpers + 1);
  }

  // The same for a lengthy loop, more exacting: fewer helpers while half the threads' time or more
  // goes to waiting (a busy machine runs some of them beside other processes and holds them back
  // mid-chunk), one more at a time while they pay. Halving at once and returning slowly keeps the
  // count from swinging between all and half.
  void judgeLengthy(int& verdict, std::chrono::steady_clock::duration took,
                    std::chrono::steady_clock::duration alone, int helpers) {
    if (2 * alone < took * (helpers + 1))
      verdict = helpers / 2;
    else if (helpers >= verdict)
      verdict = std::min(most_, helpers + 1);
  }

  // Runs unclaimed chunks of the loop; returns how many.
  std::int64_t runChunks(std::uint64_t generation, const RangeBody& body, std::int64_t count,
                         std::int64_t chunks) {
    std::int64_t ran = 0;
    std::uint64_t claim = claims_.load(std::memory_order_acquire);
    while ((claim >> 32) == (generation & 0xFFFFFFFFu) &&
           static_cast<std::int64_t>(claim & 0xFFFFFFFFu) < chunks) {
      if (!claims_.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel)) continue;
      const auto chunk = static_cast<std::int64_t>(claim & 0xFFFFFFFFu);
      body(count * chunk / chunks, count * (chunk + 1) / chunks);
      ++ran;
      if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) done_.notify_all();
      claim = claims_.load(std::memory_order_acquire);
    }
    return ran;
  }

  void work(int index, std::condition_variable& wake) {
    insideLoop = true;
    std::uint64_t seen = 0;
    bool helped = false;
    for (;;) {
      // Loops come in bursts a few microseconds apart (the ops of one layer), so a worker that
      // helped spins a little for the next, which saves a sleep and a wake-up. Only a little: on a
      // busy machine a worker that spins uses up the time the scheduler grants it, and is then set
      // aside in the middle of a chunk that the caller waits for, where a worker that slept is let
      // run first on waking.
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicroseconds);
      for (int spin = 1; helped && published_.load(std::memory_order_acquire) == seen; ++spin) {
        relax();
        if (spin % 64 == 0 && std::chrono::steady_clock::now() > deadline) break;
      }
      std::uint64_t generation;
      const RangeBody* body;
      std::int64_t count, chunks;
      {
        std::unique_lock lock(mutex_);
        wake.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation = generation_;
        helped = index < helpers_;
        if (!helped) continue;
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
  bool stopping_ = false;
  std::uint64_t generation_ = 0;
  const RangeBody* body_ = nullptr;
  std::int64_t count_ = 0;
  std::int64_t chunks_ = 0;
  int helpers_ = 0;  // workers the current loop takes: the first ones
  // Owned by the caller that holds `busy_`; loops that meet in a slot take turns in it.
  std::array<Admission, 64> admissions_{};
  ProcessorLoad load_;
  int most_ = 0;  // helpers any loop may take now; 0 before the first loop
  int sharedHelpers_ = -1;
  std::uint64_t aloneLoops_ = 0;
  // A loop takes the first workers, so that while fewer are wanted (on a busy machine) the same
  // ones run and the others sleep instead of taking turns on processors that other programs use.
  struct Worker {
    std::condition_variable wake;
    std::thread thread;
  };
  std::vector<std::unique_ptr<Worker>> workers_;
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

std::uint64_t loadChanges() {
  return loadChangeCount.load(std::memory_order_relaxed);
}

int threadsHere() {
  return insideLoop ? 1 : threadCount();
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

SerialLoops::SerialLoops() : saved_(insideLoop) {
  insideLoop = true;
}

SerialLoops::~SerialLoops() {
  insideLoop = saved_;
}

}  // namespace platform::ml::kernels
