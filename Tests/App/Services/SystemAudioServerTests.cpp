// System-audio capture and the recording permission against a real sound server of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "Platform/Concurrency/Task.h"
#include "Services/PulseSystemAudio.h"
#include "Services/SoundServerPermission.h"
#include "Services/SystemAudioCapture.h"
#include "Support/Audio/AudioFixtures.h"
#include "Support/Audio/PrivateSoundServer.h"
#include "Support/Files/TemporaryFolder.h"
#include "TestDebugLog.h"

namespace quibrant {
namespace {

using namespace std::chrono_literals;

// Accumulates in double and divides by the count. An empty chunk returns 0 instead of dividing by
// zero.
float rms(const std::vector<float>& samples) {
  double sum = 0;
  for (float sample : samples) sum += double(sample) * sample;
  return samples.empty() ? 0.0f : static_cast<float>(std::sqrt(sum / samples.size()));
}

// Reads chunks until `done` holds for one, the stream ends, or `timeout` passes. The reading task
// is cancelled at the deadline, which ends a stream that is still waiting.
struct Reading {
  // Set when done returned true for a chunk.
  bool matched = false;
  // Set only when the stream finished by itself, not because of the deadline cancel.
  bool ended = false;
  size_t chunks = 0;
  std::vector<size_t> sizes;
};
Reading read(const platform::AsyncStream<std::vector<float>>& samples,
             std::function<bool(const std::vector<float>&)> done, std::chrono::seconds timeout) {
  platform::Task<Reading> reader([samples, done] {
    Reading reading;
    while (auto chunk = samples.next()) {
      ++reading.chunks;
      reading.sizes.push_back(chunk->size());
      if (done(*chunk)) {
        reading.matched = true;
        return reading;
      }
    }
    // After a cancel, next() also returns empty, so the cancellation flag tells the two endings
    // apart.
    reading.ended = !platform::isCancelled();
    return reading;
  });
  // The cancel ends a next() that is still waiting, so value() returns instead of blocking.
  if (!reader.waitFor(timeout)) reader.cancel();
  return reader.value();
}

class SoundServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test in this fixture needs the private server.
    if (!server.available()) GTEST_SKIP() << "pulseaudio cannot run here";
  }
  testsupport::PrivateSoundServer server;
};

// The default capture talks to the private server. A chunk with an rms above 0.01 separates played
// speech from silence. Every chunk read must hold framesPerBuffer frames.
TEST_F(SoundServerTest, SpeechPlayedIntoTheOutputArrivesAsMonoChunks) {
  SystemAudioCapture capture;
  capture.start();
  auto player = server.play(testsupport::speechFixture());
  const Reading reading = read(
      capture.samples(), [](const std::vector<float>& chunk) { return rms(chunk) > 0.01f; }, 20s);
  capture.stop();
  EXPECT_TRUE(reading.matched) << reading.chunks << " chunks, all silent";
  for (size_t size : reading.sizes) EXPECT_EQ(size, PulseSystemAudio::framesPerBuffer);
  EXPECT_TRUE(test::waitForLogMessage("AUDIO FORMAT: sr=16000.0 ch=1 bits=32 float=true", 5s));
}

TEST_F(SoundServerTest, RemovingTheOutputEndsTheStreamWithTheStopReport) {
  SoundServerPermission permission;
  EXPECT_TRUE(permission.preflight());
  SystemAudioCapture capture;
  capture.start();
  // Unloading the null sink removes the output that is being captured.
  ASSERT_TRUE(server.pactl({"unload-module", "module-null-sink"}));
  const Reading reading = read(
      capture.samples(), [](const auto&) { return false; }, 10s);
  EXPECT_TRUE(reading.ended);
  EXPECT_TRUE(test::waitForLogMessage("capture stopped by the sound server: ", 5s));
  capture.stop();
  // After the sink is gone, request reports that nothing can be recorded.
  EXPECT_FALSE(permission.request());  // no output left to record
}

TEST(SoundServerPermissionTest, NoServerReadsAsNotGrantedWithinTheBound) {
  testsupport::TemporaryFolder folder;
  // Points the client at a socket path that does not exist.
  testsupport::ScopedEnvironment noServer(
      {{"PULSE_SERVER", "unix:" + folder.file("nothing-here").string()}});
  platform::Task<bool> asking([] { return SoundServerPermission().preflight(); });
  // preflight must give up within 5 s, not hang.
  ASSERT_TRUE(asking.waitFor(5s));
  EXPECT_FALSE(asking.value());
  SystemAudioCapture capture(std::make_shared<PulseSystemAudio>(300ms));
  EXPECT_THROW(capture.start(), std::exception);
  EXPECT_TRUE(test::waitForLogMessage("capture.start: sound server FAILED — ", 5s));
}

TEST(SoundServerPermissionTest, SettingsAreTheFirstSoundSettingsProgramInstalled) {
  testsupport::TemporaryFolder first, second;
  auto program = [](const testsupport::TemporaryFolder& folder, const std::string& name,
                    mode_t mode) {
    const auto path = folder.write(name, "#!/bin/sh\n");
    ::chmod(path.c_str(), mode);
    return path.string();
  };
  // The search string lists both folders with an empty entry between them.
  const std::string path = first.path().string() + "::" + second.path().string();
  EXPECT_TRUE(SoundServerPermission::settingsCommand(path).empty());

  const auto systemsettings = program(first, "systemsettings", 0755);
  program(first, "pavucontrol", 0644);  // not executable
  // The file without the executable bit is skipped.
  EXPECT_EQ(SoundServerPermission::settingsCommand(path),
            (std::vector<std::string>{systemsettings, "kcm_pulseaudio"}));
  const auto gnome = program(second, "gnome-control-center", 0755);
  // gnome-control-center wins, even though it sits in the later folder, so the choice goes by
  // program and not by folder order.
  EXPECT_EQ(SoundServerPermission::settingsCommand(path),
            (std::vector<std::string>{gnome, "sound"}));
}

}  // namespace
}  // namespace quibrant
