#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Audio/SoundServer.h"
#include "Platform/Concurrency/Task.h"
#include "Telvari/Core/Audio/AudioProcessor.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {
namespace {

constexpr auto kBound = std::chrono::seconds(10);

TEST(EnergyTests, RelativeEnergyFollowsTheQuietestRecentBuffer) {
  AudioProcessor processor;
  processor.processBuffer(std::vector<float>(1600, 0.1f));
  processor.processBuffer(std::vector<float>(1600, 0.1f));
  processor.processBuffer(std::vector<float>(1600, 1.0f));
  processor.processBuffer(std::vector<float>(1600, 0.01f));
  auto rel = processor.relativeEnergy();
  ASSERT_EQ(rel.size(), 4u);
  EXPECT_EQ(rel[0], 0.0f);  // no history yet
  EXPECT_EQ(rel[1], 0.0f);  // as quiet as the quietest
  EXPECT_EQ(rel[2], 1.0f);  // full scale
  EXPECT_EQ(rel[3], 0.0f);  // quieter than everything before
  auto energy = processor.audioEnergy()[2];
  EXPECT_FLOAT_EQ(energy.avg, 1.0f);
  EXPECT_FLOAT_EQ(energy.max, 1.0f);
  EXPECT_EQ(processor.audioSamples().size(), 6400u);
}

TEST(EnergyTests, SuppressedInputCountsAsSilence) {
  AudioProcessor processor;
  processor.setInputSuppressed(true);
  std::vector<float> buffer(1600, 0.7f);
  processor.suppressInputIfNeeded(buffer);
  EXPECT_EQ(buffer, std::vector<float>(1600, 0.0f));
  processor.processBuffer(buffer);
  auto energy = processor.audioEnergy().back();
  EXPECT_EQ(energy.avg, 0.0f);
  EXPECT_EQ(energy.max, 0.0f);
  EXPECT_EQ(energy.min, 0.0f);
  EXPECT_EQ(energy.rel, 0.0f);
}

TEST(EnergyTests, PurgeKeepsTheNewestSamples) {
  AudioProcessor processor;
  processor.processBuffer({1, 2, 3, 4});
  processor.purgeAudioSamples(10);
  EXPECT_EQ(processor.audioSamples().size(), 4u);
  processor.purgeAudioSamples(2);
  EXPECT_EQ(processor.audioSamples(), (std::vector<float>{3, 4}));
  processor.purgeAudioSamples(0);
  EXPECT_TRUE(processor.audioSamples().empty());
  EXPECT_EQ(processor.audioEnergy().size(), 1u);
}

TEST(EnergyTests, VoiceDetectionLeavesOutTheNewestTen) {
  std::vector<float> energies(30, 0.1f);
  energies[25] = 0.9f;  // among the newest ten alone
  EXPECT_FALSE(AudioProcessor::isVoiceDetected(energies, 3.0f, 0.3f));
  energies[12] = 0.9f;
  EXPECT_TRUE(AudioProcessor::isVoiceDetected(energies, 3.0f, 0.3f));
  EXPECT_TRUE(AudioProcessor::isVoiceDetected({0.5f}, 1.0f, 0.3f));
  EXPECT_FALSE(AudioProcessor::isVoiceDetected({0.5f}, 0.0f, 0.3f));
  // Seconds beyond any count take every record; a NaN takes none.
  EXPECT_TRUE(
      AudioProcessor::isVoiceDetected(energies, std::numeric_limits<float>::infinity(), 0.3f));
  EXPECT_TRUE(AudioProcessor::isVoiceDetected(energies, 1e30f, 0.3f));
  EXPECT_FALSE(
      AudioProcessor::isVoiceDetected(energies, std::numeric_limits<float>::quiet_NaN(), 0.3f));
  EXPECT_FLOAT_EQ(
      AudioProcessor::calculateRelativeEnergy(std::vector<float>(10, 1.0f), std::nullopt), 1.0f);
  EXPECT_FLOAT_EQ(
      AudioProcessor::calculateRelativeEnergy(std::vector<float>(10, 0.001f), std::nullopt), 0.0f);
}

// Runs against the sound server that scripts/test.sh starts (a sine source and a null sink).
class RecordingTests : public testing::Test {
 protected:
  void SetUp() override {
    if (!platform::audio::SoundServer::answers()) {
      GTEST_SKIP() << "no PulseAudio server answers; start one to run the capture tests";
    }
  }

  std::optional<uint32_t> deviceNamed(const std::string& fragment) {
    for (const auto& source : platform::audio::SoundServer::sources()) {
      if (source.name.find(fragment) != std::string::npos) return source.index;
    }
    return std::nullopt;
  }

  // Collects the peak of every callback buffer; waits are bounded.
  struct Received {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<float> peaks;
    AudioBufferCallback callback() {
      return [this](const std::vector<float>& samples) {
        float peak = 0;
        for (float sample : samples) peak = std::max(peak, std::abs(sample));
        std::lock_guard lock(mutex);
        peaks.push_back(peak);
        arrived.notify_all();
      };
    }
    bool waitFor(size_t count) {
      std::unique_lock lock(mutex);
      return arrived.wait_for(lock, kBound, [&] { return peaks.size() >= count; });
    }
    size_t count() {
      std::lock_guard lock(mutex);
      return peaks.size();
    }
    // The peaks of buffers from.. onwards.
    std::vector<float> peaksFrom(size_t from) {
      std::lock_guard lock(mutex);
      return {peaks.begin() + std::ptrdiff_t(std::min(from, peaks.size())), peaks.end()};
    }
  };

  // The sine source is loud, the null sink's monitor silent: a buffer's peak tells which one it
  // came from.
  void requireSineAndMonitor() {
    sine = deviceNamed("sine");
    monitor = deviceNamed(".monitor");
    if (!sine || !monitor) GTEST_SKIP() << "the server lacks a sine source or a monitor";
  }

  std::optional<uint32_t> sine, monitor;
};

TEST_F(RecordingTests, ListsDevicesAndHasPermission) {
  EXPECT_TRUE(AudioProcessor::requestRecordPermission());
  auto devices = AudioProcessor::getAudioDevices();
  EXPECT_FALSE(devices.empty());
}

TEST_F(RecordingTests, CapturesSixteenKilohertzBuffersWithTheirEnergy) {
  Received received;  // outlives the capture that calls it
  AudioProcessor processor;
  processor.startRecordingLive(deviceNamed("sine"), received.callback());
  ASSERT_TRUE(received.waitFor(3));
  processor.stopRecording();
  EXPECT_EQ(processor.audioEngine(), nullptr);
  auto samples = processor.audioSamples();
  auto energy = processor.audioEnergy();
  EXPECT_EQ(samples.size(), energy.size() * 1600);
  EXPECT_EQ(energy.front().rel, 0.0f);
  if (deviceNamed("sine")) {
    EXPECT_GT(energy.back().avg, 0.01f);
  }
  EXPECT_TRUE(processor.audioBufferCallback());  // stopping keeps the callback and the samples
}

TEST_F(RecordingTests, ResumingOnTheSameDeviceRestartsTheSameCaptureAndKeepsTheCallback) {
  Received received;  // outlives the capture that calls it
  AudioProcessor processor;
  processor.startRecordingLive(std::nullopt, received.callback());
  ASSERT_TRUE(received.waitFor(1));
  const AudioEngine* engine = processor.audioEngine();
  processor.pauseRecording();
  EXPECT_FALSE(engine->isRunning());
  size_t before = received.count();
  processor.resumeRecordingLive();
  EXPECT_EQ(processor.audioEngine(), engine);
  EXPECT_TRUE(engine->isRunning());
  ASSERT_TRUE(received.waitFor(before + 2));
}

TEST_F(RecordingTests, ResumingOnAnotherDeviceReplacesTheCaptureAndRemembersTheDevice) {
  requireSineAndMonitor();
  if (IsSkipped()) return;
  Received received;  // outlives the capture that calls it
  AudioProcessor processor;
  processor.startRecordingLive(sine, received.callback());
  processor.pauseRecording();
  processor.resumeRecordingLive(monitor);
  const AudioEngine* replaced = processor.audioEngine();
  ASSERT_NE(replaced, nullptr);
  EXPECT_NE(replaced->sourceName().find(".monitor"), std::string::npos);
  // The monitor is now the last device: resuming it again restarts this capture, not a new one.
  processor.pauseRecording();
  processor.resumeRecordingLive(monitor);
  EXPECT_EQ(processor.audioEngine(), replaced);
  EXPECT_TRUE(replaced->isRunning());
}

// A capture replaced by another device's must stop: once the switch returns, only the new (silent)
// device is heard.
TEST_F(RecordingTests, ResumingOnAnotherDeviceStopsTheEarlierCapture) {
  requireSineAndMonitor();
  if (IsSkipped()) return;
  Received received;  // outlives the capture that calls it
  AudioProcessor processor;
  processor.startRecordingLive(sine, received.callback());
  ASSERT_TRUE(received.waitFor(2));
  EXPECT_GT(received.peaksFrom(1).front(), 0.05f) << "the sine source is heard";

  processor.resumeRecordingLive(monitor);
  const size_t switched = received.count();
  ASSERT_TRUE(received.waitFor(switched + 5));
  for (float peak : received.peaksFrom(switched))
    ASSERT_EQ(peak, 0.0f) << "a buffer of the earlier capture";
}

// Starting again while recording: the earlier capture stops before the store is emptied, so the
// store holds the new device's samples alone.
TEST_F(RecordingTests, StartingAgainStopsTheEarlierCaptureBeforeEmptyingTheStore) {
  requireSineAndMonitor();
  if (IsSkipped()) return;
  Received first, second;
  AudioProcessor processor;
  processor.startRecordingLive(sine, first.callback());
  ASSERT_TRUE(first.waitFor(2));

  processor.startRecordingLive(monitor, second.callback());
  ASSERT_TRUE(second.waitFor(3));
  processor.stopRecording();
  const auto samples = processor.audioSamples();
  EXPECT_EQ(samples.size(), processor.audioEnergy().size() * 1600);
  EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; }))
      << "samples of the earlier capture reached the new recording";
}

TEST_F(RecordingTests, StreamDeliversBuffersAndStopsRecordingWhenTheConsumerLetsGo) {
  AudioProcessor processor;
  {
    auto [stream, continuation] = processor.startStreamingRecordingLive();
    platform::Task<size_t> consumer([stream = stream] {
      size_t count = 0;
      while (count < 2 && stream.next()) ++count;
      return count;
    });
    ASSERT_TRUE(consumer.waitFor(kBound));
    EXPECT_EQ(consumer.value(), 2u);
    EXPECT_NE(processor.audioEngine(), nullptr);
  }
  EXPECT_EQ(processor.audioEngine(), nullptr);
  EXPECT_FALSE(processor.audioBufferCallback());
}

TEST_F(RecordingTests, StreamEndsWithTheStartError) {
  AudioProcessor processor;
  processor.setMinBufferLength(0);  // no capture can be set up with this
  auto [stream, continuation] = processor.startStreamingRecordingLive();
  EXPECT_THROW(stream.next(), WhisperError);
  EXPECT_EQ(processor.audioEngine(), nullptr);
}

}  // namespace
}  // namespace telvari
