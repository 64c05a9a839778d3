/*
 * Tests AudioFile reading: the format and length of a speech fixture, files of several codecs made
 * by makeAudioFile from lavfi sources, seeking with setFramePosition, separate channels, and the
 * errors when opening fails. readAll pulls blocks into a PCMBuffer of the processing format until
 * a read yields zero frames, and rms gives the level to compare. Each generated file lives in a
 * TemporaryFolder for the duration of its test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <ostream>
#include <vector>

#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/AudioFile.h"
#include "Support/Audio/AudioFixtures.h"

namespace platform::audio {
namespace {

using testsupport::makeAudioFile;
using testsupport::TemporaryFolder;

// Loops until a read returns zero frames, so the last, empty read is included and adds nothing;
// block caps the frames per read.
std::vector<float> readAll(AudioFile& file, uint32_t channel, uint32_t block) {
  std::vector<float> samples;
  PCMBuffer buffer(file.processingFormat(), block);
  do {
    file.read(buffer, block);
    samples.insert(samples.end(), buffer.channelData(channel),
                   buffer.channelData(channel) + buffer.frameLength());
  } while (buffer.frameLength() > 0);
  return samples;
}

double rms(const std::vector<float>& samples) {
  double sum = 0;
  for (float s : samples) sum += double(s) * s;
  // Empty input gives 0 instead of dividing by zero.
  return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

TEST(AudioFileTests, SpeechFixtureIsCountedAndReadWhole) {
  AudioFile file(testsupport::speechFixture().string());
  EXPECT_EQ(file.fileFormat(), (AudioFormat{44100, 2}));
  // Eleven seconds at 44.1 kHz is 485100 frames.
  EXPECT_EQ(file.length(), 11 * 44100);
  // A 100000-frame block is smaller than the file, so the read must continue across several calls
  // and end with the position at the file's end.
  auto left = readAll(file, 0, 100000);
  EXPECT_EQ(static_cast<int64_t>(left.size()), file.length());
  EXPECT_EQ(file.framePosition(), file.length());
  EXPECT_GT(rms(left), 0.01);
  EXPECT_LE(*std::max_element(left.begin(), left.end()), 1.0f);
}

struct FormatCase {
  const char* name;
  const char* extension;
  const char* encoder;
  double rate;       // Opus always decodes at 48 kHz
  double tolerance;  // frames, for codecs whose frame size pads the end
};

// Lets gtest print a case by its name instead of the struct's raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

class AudioFileFormatTests : public testing::TestWithParam<FormatCase> {};

TEST_P(AudioFileFormatTests, MadeFileHasItsLengthAndLevel) {
  const FormatCase& c = GetParam();
  TemporaryFolder folder;
  // A 1.5 s, 440 Hz sine at 24 kHz, encoded with the case's codec arguments.
  auto path = makeAudioFile(
      folder.file(std::string("tone.") + c.extension),
      std::string("-f lavfi -i sine=frequency=440:sample_rate=24000:duration=1.5 ") + c.encoder);
  AudioFile file(path.string());
  EXPECT_EQ(file.fileFormat().sampleRate, c.rate);
  EXPECT_EQ(file.fileFormat().channelCount, 1u);
  // The tolerance allows codec padding at the end, e.g. mp3 within 1152 of 36000 frames and ogg
  // within 960 of 72000.
  EXPECT_NEAR(double(file.length()), 1.5 * c.rate, c.tolerance);
  auto samples = readAll(file, 0, 4096);
  EXPECT_EQ(int64_t(samples.size()), file.length());
  // The lavfi sine source has amplitude 1/8: RMS 0.125 / sqrt(2).
  EXPECT_NEAR(rms(samples), 0.125 / std::sqrt(2.0), 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AudioFileFormatTests,
    testing::Values(FormatCase{"wav", "wav", "-c:a pcm_s16le", 24000, 0},
                    FormatCase{"flac", "flac", "-c:a flac", 24000, 0},
                    FormatCase{"mp3", "mp3", "-c:a libmp3lame -b:a 64k", 24000, 1152},
                    FormatCase{"ogg", "ogg", "-c:a libopus", 48000, 960},
                    FormatCase{"m4a", "m4a", "-c:a aac -b:a 64k", 24000, 1024}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioFileTests, SettingThePositionReadsTheSameFramesAsReadingThrough) {
  TemporaryFolder folder;
  auto path =
      makeAudioFile(folder.file("noise.wav"),
                    "-f lavfi -i anoisesrc=sample_rate=8000:duration=2:seed=7 -c:a pcm_s16le");
  AudioFile file(path.string());
  auto whole = readAll(file, 0, 777);
  // Two seconds at 8 kHz is 16000 frames; 777 does not divide it, so the last non-empty read is
  // short.
  ASSERT_EQ(whole.size(), 16000u);

  PCMBuffer buffer(file.processingFormat(), 500);
  // Out of order on purpose: a forward seek, backward seeks to 3000 and 0, and one near the end.
  for (int64_t start : {12000, 3000, 0, 15900}) {
    file.setFramePosition(start);
    file.read(buffer, 500);
    // At 15900 only 100 frames remain, so the read returns 100 rather than 500.
    auto expected = std::min<int64_t>(500, 16000 - start);
    ASSERT_EQ(buffer.frameLength(), expected) << start;
    EXPECT_TRUE(
        std::equal(buffer.channelData(0), buffer.channelData(0) + expected, whole.begin() + start))
        << start;
    EXPECT_EQ(file.framePosition(), start + expected);
  }
}

TEST(AudioFileTests, StereoChannelsStayApart) {
  TemporaryFolder folder;
  auto path = makeAudioFile(folder.file("stereo.wav"),
                            "-f lavfi -i sine=frequency=300:sample_rate=16000:duration=1 "
                            "-af \"pan=stereo|c0=c0|c1=0*c0\" -c:a pcm_f32le");
  AudioFile file(path.string());
  ASSERT_EQ(file.fileFormat().channelCount, 2u);
  EXPECT_GT(rms(readAll(file, 0, 4000)), 0.05);
  // Rewinds, since the first readAll left the position at the end.
  file.setFramePosition(0);
  EXPECT_EQ(rms(readAll(file, 1, 4000)), 0.0);
}

struct BadFileCase {
  const char* name;
  std::string content;  // empty with `create` false: no file at all
  bool create;
};

void PrintTo(const BadFileCase& c, std::ostream* os) {
  *os << c.name;
}

class AudioFileBadInputTests : public testing::TestWithParam<BadFileCase> {};

TEST_P(AudioFileBadInputTests, FailsToOpen) {
  TemporaryFolder folder;
  auto path = folder.file("input.wav");
  // The missing case creates nothing, so the path does not exist.
  if (GetParam().create) std::ofstream(path, std::ios::binary) << GetParam().content;
  try {
    AudioFile file(path.string());
    FAIL() << "opened";
  } catch (const AudioError& error) {
    EXPECT_EQ(error.errorCase(), AudioError::Case::openFailed);
    // The error message must name the path that failed.
    EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, AudioFileBadInputTests,
                         testing::Values(BadFileCase{"missing", "", false},
                                         BadFileCase{"empty", "", true},
                                         BadFileCase{"garbage", std::string(4096, '\x5a'), true},
                                         BadFileCase{"text", "this is not audio at all\n", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::audio
