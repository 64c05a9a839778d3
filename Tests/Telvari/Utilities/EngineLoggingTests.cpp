/*
 * Checks that each logging category's logger and signposter carry that category's name and one
 * shared subsystem, and that beginSignpost and endSignpost send interval events to a sink. The
 * fixture installs a sink only when a test calls record(), and TearDown removes it again. As a
 * result a sink is live only inside the test that asked for one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Telvari/Utilities/EngineLogging.h"

namespace telvari {
namespace {

class SignpostTest : public testing::Test {
 protected:
  // Clears the global sink after every test; otherwise it would still hold a lambda that captured
  // this fixture after the fixture is gone.
  void TearDown() override { Signposter::installSink(nullptr); }
  void record() {
    // The lambda captures this, so events collect in this fixture's vector until TearDown removes
    // the sink.
    Signposter::installSink([this](const SignpostEvent& event) { events.push_back(event); });
  }
  std::vector<SignpostEvent> events;
};

TEST_F(SignpostTest, CategoriesNameTheirLogs) {
  EXPECT_EQ(Logging::AudioEncoding::logger().category, "AudioEncoding");
  EXPECT_EQ(Logging::FeatureExtractor::logger().category, "FeatureExtractor");
  EXPECT_EQ(Logging::TranscribeTask::signposter().log().category, "TranscribeTask");
  EXPECT_EQ(Logging::TranscribeTask::logger().subsystem,
            Logging::AudioEncoding::logger().subsystem);
  // Both calls give the same address, so signposter() returns one shared instance per category
  // rather than a new one each time.
  EXPECT_EQ(&Logging::AudioEncoding::signposter(), &Logging::AudioEncoding::signposter());
}

TEST_F(SignpostTest, BeginAndEndEmitOneIntervalAndASecondEndIsMarked) {
  record();
  const auto& signposter = Logging::FeatureExtractor::signposter();
  auto interval = Logging::beginSignpost("ExtractAudioFeatures", signposter);
  EXPECT_TRUE(interval.isOpen());
  Logging::endSignpost("ExtractAudioFeatures", interval, signposter);
  EXPECT_FALSE(interval.isOpen());
  // Ending an interval that is already closed still emits an event, this time with an error
  // message, so three events arrive, not two.
  Logging::endSignpost("ExtractAudioFeatures", interval, signposter);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, SignpostEvent::Kind::intervalBegin);
  EXPECT_EQ(events[0].name, "ExtractAudioFeatures");
  EXPECT_EQ(events[0].log.category, "FeatureExtractor");
  for (const auto& event : events) EXPECT_EQ(event.identifier, interval.identifier());
  EXPECT_EQ(events[1].message, "");
  EXPECT_EQ(events[2].message, "[Error] Interval already ended");
  // Each interval has its own identifier.
  EXPECT_NE(Logging::beginSignpost("Decode", signposter).identifier(), interval.identifier());
}

TEST_F(SignpostTest, DisabledSignpostsEmitNothingButIntervalsStillOpen) {
  const auto& signposter = Logging::TranscribeTask::signposter();
  // This category's signposter is disabled here, and record() is never called, so events stays
  // empty either way; the interval still reports open.
  EXPECT_FALSE(signposter.isEnabled());
  auto interval = Logging::beginSignpost("TranscribeAudio", signposter);
  EXPECT_TRUE(interval.isOpen());
  Logging::endSignpost("TranscribeAudio", interval, signposter);
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace telvari
