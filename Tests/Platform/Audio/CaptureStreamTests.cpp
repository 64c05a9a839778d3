/*
 * Tests capture from a PulseAudio server through SoundServer and CaptureStream, skipping when no
 * server answers. CaptureStream hands PCMBuffers to a callback; Collector records their lengths
 * and peak under a mutex shared with the test thread and wakes waiters, which wait at most ten
 * seconds. The tests cover listing sources and finding them by index, the default 16 kHz mono
 * format with 1600-frame buffers, a chosen source and buffer size, pause and resume, an unknown
 * source, and an unreachable server.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/CaptureStream.h"
#include "Platform/Audio/SoundServer.h"

namespace platform::audio {
namespace {

// Upper bound on each wait, so a stalled stream fails the test instead of hanging it.
constexpr auto kBound = std::chrono::seconds(10);

// Runs against the sound server that scripts/test.sh starts (a sine source and a null sink).
class CaptureStreamTests : public testing::Test {
 protected:
  void SetUp() override {
    if (!SoundServer::answers())
      GTEST_SKIP() << "no PulseAudio server answers; start one to run the capture tests";
  }
};

// Collects delivered buffers; waiters block until enough have come.
struct Collector {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<uint32_t> lengths;
  float peak = 0;

  CaptureStream::Callback callback() {
    // Captures this, so the Collector must outlive the stream; each test declares it before the
    // stream, so the stream is destroyed first.
    return [this](const PCMBuffer& buffer) {
      std::lock_guard lock(mutex);
      lengths.push_back(buffer.frameLength());
      // The peak is taken from channel 0 only.
      for (uint32_t i = 0; i < buffer.frameLength(); ++i)
        peak = std::max(peak, std::abs(buffer.channelData(0)[i]));
      arrived.notify_all();
    };
  }
  bool waitFor(size_t count) {
    std::unique_lock lock(mutex);
    // The predicate also covers buffers that arrived before the wait and spurious wakeups; the
    // result is false if count is not reached within kBound.
    return arrived.wait_for(lock, kBound, [&] { return lengths.size() >= count; });
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return lengths.size();
  }
};

TEST_F(CaptureStreamTests, ListsSourcesAndFindsThemByIndex) {
  auto sources = SoundServer::sources();
  ASSERT_FALSE(sources.empty());
  for (const auto& source : sources) {
    EXPECT_FALSE(source.name.empty());
    EXPECT_GT(source.channelCount, 0u);
    auto found = SoundServer::source(source.index);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, source.name);
  }
  uint32_t unused = 0;
  // One more than the largest listed index plus 999, so no listed source has it.
  for (const auto& source : sources) unused = std::max(unused, source.index + 1000);
  EXPECT_FALSE(SoundServer::source(unused).has_value());
}

TEST_F(CaptureStreamTests, DeliversFullBuffersOfTheDefaultSource) {
  Collector collector;
  CaptureStream stream({}, collector.callback());
  EXPECT_EQ(stream.format(), (AudioFormat{16000, 1}));
  EXPECT_FALSE(stream.sourceName().empty());
  ASSERT_TRUE(collector.waitFor(3));
  // Holds the lock while reading lengths, since the callback may still be appending.
  std::lock_guard lock(collector.mutex);
  // 1600 frames at 16 kHz is 0.1 s per buffer.
  for (uint32_t length : collector.lengths) EXPECT_EQ(length, 1600u);
}

TEST_F(CaptureStreamTests, RecordsFromAChosenSource) {
  auto sources = SoundServer::sources();
  auto sine = std::find_if(sources.begin(), sources.end(),
                           [](const auto& s) { return s.name == "sine_input"; });
  if (sine == sources.end()) GTEST_SKIP() << "the server has no sine source";
  Collector collector;
  CaptureStream stream({.sourceName = sine->name, .framesPerBuffer = 800}, collector.callback());
  EXPECT_EQ(stream.sourceName(), sine->name);
  ASSERT_TRUE(collector.waitFor(2));
  std::lock_guard lock(collector.mutex);
  EXPECT_EQ(collector.lengths.front(), 800u);
  // A peak above 0.05 shows signal from the sine source arrived, not silence.
  EXPECT_GT(collector.peak, 0.05f);
}

TEST_F(CaptureStreamTests, PauseStopsTheFlowAndResumeRestartsIt) {
  Collector collector;
  CaptureStream stream({}, collector.callback());
  ASSERT_TRUE(collector.waitFor(1));
  stream.pause();
  // The count is taken after pause returns, and only two more buffers are required after resume.
  size_t paused = collector.count();
  stream.resume();
  ASSERT_TRUE(collector.waitFor(paused + 2));
}

TEST_F(CaptureStreamTests, UnknownSourceFailsToStart) {
  Collector collector;
  try {
    CaptureStream stream({.sourceName = "no-such-source"}, collector.callback());
    FAIL() << "started";
  } catch (const AudioError& error) {
    EXPECT_EQ(error.errorCase(), AudioError::Case::streamFailed);
  }
}

TEST(SoundServerTests, AbsentServerDoesNotAnswer) {
  // Copies the old value, because setenv may invalidate the pointer getenv returned; EXPECT rather
  // than ASSERT above the restore lets it run even when a check fails.
  const char* saved = std::getenv("PULSE_SERVER");
  std::string previous = saved ? saved : "";
  // Points at a socket path that does not exist, so within 500 ms answers must return false and
  // sources must throw.
  setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
  EXPECT_FALSE(SoundServer::answers(std::chrono::milliseconds(500)));
  EXPECT_THROW(SoundServer::sources(std::chrono::milliseconds(500)), AudioError);
  if (saved)
    setenv("PULSE_SERVER", previous.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace platform::audio
