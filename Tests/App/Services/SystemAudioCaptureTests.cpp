/*
 * Tests the SystemAudioCapture lifecycle and its buffer conversion against a fake sound service.
 * FakeService hands out one FakeStream and keeps the delegate that capture registers. Tests then
 * call didOutput and didStop on that delegate directly, as the sound server would. FakeStream's
 * gate can hold startCapture partway through, so stop() can be called during a start. Chunks are
 * read from capture.samples() on a separate task with a time limit, so a stream that never yields
 * fails the test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <stdexcept>

#include "Platform/Concurrency/Task.h"
#include "Services/CaptureError.h"
#include "Services/SystemAudioCapture.h"
#include "TestDebugLog.h"

namespace quibrant {
namespace {

using namespace std::chrono_literals;

// A stream whose start waits until the test opens its gate.
class FakeStream : public SystemAudioStream {
 public:
  // Marks the start as reached and wakes waitUntilStarting, then blocks until the gate opens.
  // After 10 s it throws instead of hanging, and when the gate was opened with refuse it throws
  // the refusal.
  void startCapture() override {
    std::unique_lock lock(mutex_);
    starting_ = true;
    changed_.notify_all();
    if (!changed_.wait_for(lock, 10s, [&] { return open_; })) throw std::runtime_error("stuck");
    if (refuse_) throw std::runtime_error("the server refused the stream");
  }
  // Counts stop requests and wakes any stops() call that is waiting.
  void stopCapture() override {
    std::lock_guard lock(mutex_);
    ++stops_;
    changed_.notify_all();
  }

  // Must be called before start() for the start to block.
  void holdStart() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void openGate(bool refuse = false) {
    std::lock_guard lock(mutex_);
    open_ = true;
    refuse_ = refuse;
    changed_.notify_all();
  }
  bool waitUntilStarting() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return starting_; });
  }
  // Waits up to the given time for a first stop, then returns the count. The default of 0 ms reads
  // the count at once.
  int stops(std::chrono::milliseconds atLeastOneWithin = 0ms) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, atLeastOneWithin, [&] { return stops_ > 0; });
    return stops_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Open by default, so tests that never hold the gate start straight through.
  bool open_ = true;
  bool refuse_ = false;
  bool starting_ = false;
  int stops_ = 0;
};

class FakeService : public SystemAudioService {
 public:
  Content shareableContent() override {
    ++queries;
    // Throws after counting, so a failed query still shows in queries.
    if (failure) throw std::runtime_error(*failure);
    return content;
  }
  std::shared_ptr<SystemAudioStream> makeStream(SystemAudioStreamDelegate& target) override {
    // Keeps the delegate so tests can deliver buffers and stop reports. The same stream is
    // returned every time.
    delegate = &target;
    return stream;
  }

  // The first field appears as outputs= in the start log. {0, false} makes start fail for lack of
  // an output.
  Content content{2, true};
  std::optional<std::string> failure;
  int queries = 0;
  std::shared_ptr<FakeStream> stream = std::make_shared<FakeStream>();
  SystemAudioStreamDelegate* delegate = nullptr;
};

AudioSampleBuffer floatBuffer(const std::vector<float>& samples) {
  static const AudioStreamDescription mono{16000, AudioStreamDescription::isFloat, 4, 1, 32};
  // The span points into samples without copying, so samples must outlive the returned buffer.
  return {mono, samples.size(),
          std::span<const std::byte>(reinterpret_cast<const std::byte*>(samples.data()),
                                     samples.size() * sizeof(float))};
}

// The next chunk of `stream`: a chunk, the end (an empty optional inside), or nothing within
// `timeout`.
std::optional<std::optional<std::vector<float>>> nextChunk(
    const platform::AsyncStream<std::vector<float>>& stream, std::chrono::milliseconds timeout) {
  // The stream is captured by value, so the reading task owns its own handle.
  platform::Task<std::optional<std::vector<float>>> reader([stream] { return stream.next(); });
  // The outer nullopt means nothing arrived in time. An inner nullopt means the stream ended.
  if (!reader.waitFor(timeout)) return std::nullopt;
  return reader.value();
}

class SystemAudioCaptureTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
};

TEST_F(SystemAudioCaptureTest, RunningCaptureYieldsConvertedChunks) {
  SystemAudioCapture capture(service);
  capture.start();
  // The log line shows that start queried the server and saw both outputs.
  EXPECT_TRUE(test::waitForLogMessage("capture.start: got server, outputs=2", 5s));
  const std::vector<float> samples{0.25f, -0.5f};
  service->delegate->didOutput(*service->stream, floatBuffer(samples));
  EXPECT_EQ(nextChunk(capture.samples(), 5s), std::optional(std::optional(samples)));
  capture.stop();
  EXPECT_EQ(service->stream->stops(5s), 1);
  // After stop, the next read reports the end of the stream.
  EXPECT_EQ(nextChunk(capture.samples(), 5s),
            std::optional<std::optional<std::vector<float>>>(std::optional<std::vector<float>>()));
}

// Stop before start cancels the start before any query and ends the stream at once.
TEST_F(SystemAudioCaptureTest, StopBeforeStartCancelsWithoutAskingTheServer) {
  SystemAudioCapture capture(service);
  capture.stop();
  EXPECT_THROW(capture.start(), platform::CancellationError);
  EXPECT_EQ(service->queries, 0);
  EXPECT_EQ(nextChunk(capture.samples(), 5s)->has_value(), false);  // finished at once
}

TEST_F(SystemAudioCaptureTest, StopDuringStartStopsTheFreshStreamAndCancels) {
  SystemAudioCapture capture(service);
  service->stream->holdStart();
  platform::Task<> starting([&] { capture.start(); });
  ASSERT_TRUE(service->stream->waitUntilStarting());
  capture.stop();
  // The second stop must not send a second request.
  capture.stop();
  // Once released, the start sees the earlier stop. It stops the stream it just started once and
  // throws a cancellation.
  service->stream->openGate();
  ASSERT_TRUE(starting.waitFor(10s));
  EXPECT_THROW(starting.value(), platform::CancellationError);
  EXPECT_EQ(service->stream->stops(), 1);
  service->delegate->didOutput(*service->stream, floatBuffer({0.5f}));
  EXPECT_EQ(nextChunk(capture.samples(), 5s)->has_value(), false);  // nothing was yielded
}

TEST_F(SystemAudioCaptureTest, StoppingTwiceSendsOneStopRequest) {
  SystemAudioCapture capture(service);
  capture.start();
  capture.stop();
  capture.stop();
  EXPECT_EQ(service->stream->stops(5s), 1);
}

TEST_F(SystemAudioCaptureTest, OnlyTheCurrentStreamsStopReportEndsTheCapture) {
  SystemAudioCapture capture(service);
  capture.start();
  FakeStream older;
  // A stop report from a stream other than the current one is ignored, so the next buffer still
  // arrives.
  service->delegate->didStop(older, "an older stream ended");
  service->delegate->didOutput(*service->stream, floatBuffer({0.125f}));
  EXPECT_EQ(nextChunk(capture.samples(), 5s), std::optional(std::optional(std::vector{0.125f})));

  // The current stream's stop report ends the capture. Later buffers are dropped and the reason is
  // logged.
  service->delegate->didStop(*service->stream, "Entity killed");
  service->delegate->didOutput(*service->stream, floatBuffer({0.75f}));
  EXPECT_EQ(nextChunk(capture.samples(), 5s)->has_value(), false);
  EXPECT_TRUE(test::waitForLogMessage("capture stopped by the sound server: Entity killed", 5s));
  capture.stop();  // the pipeline's stop after the end sends no request
  EXPECT_EQ(service->stream->stops(), 0);
  // A capture that has ended cannot be started again.
  EXPECT_THROW(capture.start(), platform::CancellationError);
}

// Three start failures: the server query throws, there is no output (CaptureError code 1), and the
// stream refuses to start.
TEST_F(SystemAudioCaptureTest, ServerFailuresReachTheCaller) {
  {
    service->failure = "Connection refused";
    SystemAudioCapture capture(service);
    EXPECT_THROW(capture.start(), std::runtime_error);
    EXPECT_TRUE(test::waitForLogMessage(
        "capture.start: sound server FAILED — Connection refused (running?)", 5s));
  }
  {
    service->failure.reset();
    service->content = {0, false};
    SystemAudioCapture capture(service);
    try {
      capture.start();
      ADD_FAILURE() << "started without an output";
    } catch (const CaptureError& error) {
      EXPECT_STREQ(error.what(), "No sound output available");
      EXPECT_EQ(error.code(), 1);
    }
  }
  {
    service->content = {1, true};
    service->stream->holdStart();
    SystemAudioCapture capture(service);
    platform::Task<> starting([&] { capture.start(); });
    ASSERT_TRUE(service->stream->waitUntilStarting());
    service->stream->openGate(/*refuse=*/true);
    ASSERT_TRUE(starting.waitFor(10s));
    EXPECT_THROW(starting.value(), std::runtime_error);
    // The refused stream is not kept: its buffers and its stop report are ignored.
    service->delegate->didOutput(*service->stream, floatBuffer({0.5f}));
    capture.stop();
    // No stop request goes to a stream that never started.
    EXPECT_EQ(service->stream->stops(), 0);
    EXPECT_EQ(nextChunk(capture.samples(), 5s)->has_value(), false);
  }
}

// Sends 100 convertible buffers and one unreadable buffer after every tenth, 110 in all. The log
// lines at buffers=50 and buffers=100 show that only converted buffers are counted. {0.5, -0.5}
// gives an rms of 0.5.
TEST_F(SystemAudioCaptureTest, EveryFiftiethConvertedBufferIsLogged) {
  SystemAudioCapture capture(service);
  capture.start();
  static const AudioStreamDescription unreadable{16000, 0, 1, 1, 8};
  const std::vector<std::byte> bytes(4);
  for (int i = 1; i <= 100; ++i) {
    service->delegate->didOutput(*service->stream, floatBuffer({0.5f, -0.5f}));
    if (i % 10 == 0) {
      service->delegate->didOutput(*service->stream,
                                   {unreadable, 4, std::span<const std::byte>(bytes)});
    }
  }
  ASSERT_TRUE(test::waitForLogMessage("buffers=100 chunk=2 rms=0.5000", 5s));
  EXPECT_TRUE(test::waitForLogMessage("buffers=50 chunk=2 rms=0.5000", 0s));
  EXPECT_TRUE(test::waitForLogMessage("buffer: asFloatArray nil", 0s, 10));
  capture.stop();
}

}  // namespace
}  // namespace quibrant
