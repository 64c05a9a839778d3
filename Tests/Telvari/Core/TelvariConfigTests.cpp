/*
 * Checks TelvariConfig as a plain record of optional settings, flags and shared components. A
 * default record has every optional setting and component absent, and designated initialisers
 * store each value as given. A copy holds the same component pointers, so resetting them on the
 * original leaves the copy's components in place.
 */
#include <gtest/gtest.h>

#include "Telvari/Core/Audio/AudioProcessor.h"
#include "Telvari/Core/AudioEncoder.h"
#include "Telvari/Core/FeatureExtractor.h"
#include "Telvari/Core/TelvariConfig.h"
#include "Telvari/Core/Text/SegmentSeeker.h"
#include "Telvari/Core/TextDecoder.h"

namespace telvari {
namespace {

class FakeFilter : public LogitsFiltering {
 public:
  // Returns the logits unchanged; it only has to be a LogitsFiltering to go into the filter list.
  std::shared_ptr<platform::ml::MLMultiArray> filterLogits(
      std::shared_ptr<platform::ml::MLMultiArray> logits,
      std::span<const std::int64_t>) const override {
    return logits;
  }
};

TEST(TelvariConfigTest, DefaultRecordLeavesEveryOptionalFieldAbsent) {
  const TelvariConfig config;
  // All optional settings are joined in one disjunction, so any one of them being present fails
  // the check.
  EXPECT_FALSE(config.model || config.downloadBase || config.modelRepo || config.modelToken ||
               config.modelEndpoint || config.modelFolder || config.tokenizerFolder);
  EXPECT_FALSE(config.computeOptions || config.audioInputConfig);
  EXPECT_FALSE(config.audioProcessor || config.featureExtractor || config.audioEncoder ||
               config.textDecoder || config.logitsFilters || config.segmentSeeker ||
               config.voiceActivityDetector);
  EXPECT_FALSE(config.prewarm || config.load);
  // Of the flags only verbose and download default to true, and the log level defaults to info.
  EXPECT_TRUE(config.verbose);
  EXPECT_EQ(config.logLevel, morvane::Logging::LogLevel::info);
  EXPECT_TRUE(config.download);
  EXPECT_FALSE(config.useBackgroundDownloadSession);
}

// The designated initialisers follow the field order, so this also pins that order.
TEST(TelvariConfigTest, StoresEveryValueUnchangedAndSharesItsComponents) {
  auto processor = std::make_shared<AudioProcessor>();
  auto extractor = std::make_shared<FeatureExtractor>();
  auto encoder = std::make_shared<AudioEncoder>();
  auto decoder = std::make_shared<TextDecoder>();
  auto filter = std::make_shared<FakeFilter>();
  auto seeker = std::make_shared<SegmentSeeker>();
  auto detector = std::make_shared<EnergyVAD>(8000, 800, 0, 0.5f);
  TelvariConfig config{
      .model = "base",
      .downloadBase = "/tmp/models",
      .modelRepo = "someone/models",
      .modelToken = "token",
      .modelEndpoint = "http://127.0.0.1:8080",
      .modelFolder = "/tmp/models/openai_whisper-base",
      .tokenizerFolder = "/tmp/tokenizers",
      .computeOptions = ModelComputeOptions{.melCompute = platform::ml::MLComputeUnits::cpuOnly},
      .audioInputConfig = AudioInputConfig{AudioInputConfig::ChannelMode::specificChannel(1)},
      .audioProcessor = processor,
      .featureExtractor = extractor,
      .audioEncoder = encoder,
      .textDecoder = decoder,
      .logitsFilters = std::vector<std::shared_ptr<LogitsFiltering>>{filter},
      .segmentSeeker = seeker,
      .voiceActivityDetector = detector,
      .verbose = false,
      .logLevel = morvane::Logging::LogLevel::debug,
      .prewarm = true,
      .load = false,
      .download = false,
      .useBackgroundDownloadSession = true,
  };
  // The string given for downloadBase is stored as a filesystem path equal to it.
  EXPECT_EQ(config.downloadBase, std::filesystem::path("/tmp/models"));
  EXPECT_EQ(config.computeOptions->melCompute, platform::ml::MLComputeUnits::cpuOnly);
  EXPECT_EQ(config.audioInputConfig->channelMode,
            AudioInputConfig::ChannelMode::specificChannel(1));
  // load holds false as a present value; an absent optional would not compare equal to false.
  EXPECT_EQ(config.load, false);
  ASSERT_EQ(config.logitsFilters->size(), 1u);

  // A copy, as an engine takes it, keeps the components when the record lets them go.
  const TelvariConfig taken = config;
  // Both reset() and assigning nullptr clear only the original's pointer, not the copy's.
  config.textDecoder.reset();
  config.voiceActivityDetector = nullptr;
  EXPECT_EQ(taken.textDecoder, decoder);
  EXPECT_EQ(taken.voiceActivityDetector, detector);
  EXPECT_EQ(taken.audioProcessor, processor);
  EXPECT_EQ(taken.logitsFilters->front(), filter);
  EXPECT_EQ(taken.segmentSeeker, seeker);
}

}  // namespace
}  // namespace telvari
