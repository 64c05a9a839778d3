/*
 * Tests how AudioProcessor turns audio files into 16 kHz mono float samples, and how its buffer
 * helpers behave. Input files are made in a TemporaryFolder, either with makeAudioFile from
 * ffmpeg-style source and encoder arguments or written byte by byte as WAV. They are then loaded
 * and measured with rms() and crossings(). The cases cover lengths and levels across containers
 * and the error each bad input raises: missing, empty, corrupt, truncated or at an absurd sample
 * rate. They also cover windowed loading of long files, ordered batch loading, channel mixing to
 * mono, resampling, padOrTrim, and the append and array helpers on PCMBuffer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <ostream>

#include "MorvaneCore/Logging.h"
#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/AudioFile.h"
#include "Support/Audio/AudioFixtures.h"
#include "Telvari/Core/Audio/AudioProcessor.h"
#include "Telvari/Core/Audio/PCMBufferExtensions.h"
#include "Telvari/Utilities/LogCapture.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {
namespace {

using platform::audio::AudioFile;
using platform::audio::AudioFormat;
using platform::audio::PCMBuffer;
using testsupport::makeAudioFile;
using testsupport::TemporaryFolder;
using ChannelMode = AudioInputConfig::ChannelMode;

// Root-mean-square level, with the sum kept in double. A zero count returns 0 rather than dividing
// by zero. For example, a sine of peak 0.125 gives about 0.088.
double rms(const float* samples, size_t count) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
  return count == 0 ? 0 : std::sqrt(sum / double(count));
}

// Counts upward zero crossings (a negative sample followed by a non-negative one), which is one
// per period of a sine. A 100 Hz sine over 3200 samples at 16 kHz (0.2 s) gives about 20.
int crossings(const float* samples, size_t count) {
  int n = 0;
  for (size_t i = 1; i < count; ++i) n += samples[i - 1] < 0 && samples[i] >= 0;
  return n;
}

// Builds a 16 kHz two-channel 100 Hz sine, scaled to leftPeak on channel 0 and rightPeak on
// channel 1. At 160 samples per period, the default 1600 frames hold exactly 10 periods.
PCMBufferPtr stereo(float leftPeak, float rightPeak, uint32_t frames = 1600) {
  auto buffer = std::make_shared<PCMBuffer>(AudioFormat{16000, 2}, frames);
  for (uint32_t i = 0; i < frames; ++i) {
    float wave = float(std::sin(2 * std::numbers::pi * 100 * i / 16000.0));
    buffer->channelData(0)[i] = leftPeak * wave;
    buffer->channelData(1)[i] = rightPeak * wave;
  }
  // Marks every written frame as filled, since rms() calls and the mono peak loop read
  // frameLength().
  buffer->setFrameLength(frames);
  return buffer;
}

// True when one of the captured lines holds `text`.
testing::Matcher<std::vector<std::string>> hasLineWith(const std::string& text) {
  return testing::Contains(testing::HasSubstr(text));
}

TEST(AudioLoadingTests, SpeechFixtureLoadsAsElevenSecondsAtTheSourceLevel) {
  auto path = testsupport::speechFixture().string();
  auto samples = AudioProcessor::loadAudioAsFloatArray(path);
  // Eleven seconds at 16 kHz is 176000 samples, allowed two samples either way.
  EXPECT_NEAR(double(samples.size()), 11 * 16000, 2);

  // Reads the whole fixture in its own processing format, so the reference level is measured
  // before any conversion.
  AudioFile source(path);
  PCMBuffer whole(source.processingFormat(), uint32_t(source.length()));
  source.read(whole, whole.frameCapacity());
  // The louder of the two source channels is the reference. The loaded RMS must come within 10
  // percent of it.
  double sourceLevel = std::max(rms(whole.channelData(0), whole.frameLength()),
                                rms(whole.channelData(1), whole.frameLength()));
  EXPECT_NEAR(rms(samples.data(), samples.size()), sourceLevel, 0.1 * sourceLevel);
}

// One encoded format: the test name, the file name whose extension picks the container, the
// encoder arguments, and the allowed length error. The lossy codecs get hundreds of samples of
// slack; WAV gets two.
struct MadeFileCase {
  const char* name;
  const char* file;
  const char* encoder;
  double tolerance;  // samples at 16 kHz
};

// Lets gtest print a case as just its name in failure messages.
void PrintTo(const MadeFileCase& c, std::ostream* os) {
  *os << c.name;
}

class MadeFileTests : public testing::TestWithParam<MadeFileCase> {};

// A 1.5 s stereo sine at 44.1 kHz must load as 1.5 × 16000 = 24000 mono samples, give or take the
// case's tolerance.
TEST_P(MadeFileTests, LoadsWithTheRightLength) {
  TemporaryFolder folder;
  auto path = makeAudioFile(
      folder.file(GetParam().file),
      std::string("-f lavfi -i sine=frequency=300:sample_rate=44100:duration=1.5 -ac 2 ") +
          GetParam().encoder);
  auto samples = AudioProcessor::loadAudioAsFloatArray(path.string());
  EXPECT_NEAR(double(samples.size()), 24000, GetParam().tolerance);
  // The sine has peak 0.125; ffmpeg spreads it over the two channels at -3 dB, and the mix keeps
  // the loudest channel's peak.
  EXPECT_NEAR(rms(samples.data(), samples.size()), 0.125 / 2, 0.01);
}

// The lambda names each instance after the case, as in MadeFileTests.LoadsWithTheRightLength/mp3.
INSTANTIATE_TEST_SUITE_P(Formats, MadeFileTests,
                         testing::Values(MadeFileCase{"wav", "a.wav", "-c:a pcm_s16le", 2},
                                         MadeFileCase{"mp3", "a.mp3", "-c:a libmp3lame", 420},
                                         MadeFileCase{"ogg", "a.ogg", "-c:a libopus", 330},
                                         MadeFileCase{"m4a", "a.m4a", "-c:a aac", 380}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both loaders, the float array and the buffer with summed channels, must throw WhisperError of
// kind loadAudioFailed whose message ends with the missing path.
TEST(AudioLoadingTests, MissingFileFailsWithItsPath) {
  TemporaryFolder folder;
  auto path = folder.file("absent.wav").string();
  // The unary plus turns each captureless lambda into a plain function pointer, so both share one
  // type and the braced list can be iterated.
  for (auto load :
       {+[](const std::string& p) { AudioProcessor::loadAudioAsFloatArray(p); },
        +[](const std::string& p) { AudioProcessor::loadAudio(p, ChannelMode::sumChannels()); }}) {
    try {
      load(path);
      // Reached only if the load did not throw. FAIL() returns from the test, so the second loader
      // is then skipped.
      FAIL() << "loaded";
    } catch (const WhisperError& error) {
      EXPECT_EQ(error.kind(), WhisperError::Case::loadAudioFailed);
      EXPECT_EQ(error.message(), "Resource path does not exist " + path);
    }
  }
}

// Unreadable content must surface as the platform decoder's AudioError, not be wrapped in
// WhisperError.
TEST(AudioLoadingTests, EmptyAndCorruptFilesFailWithTheDecodersError) {
  TemporaryFolder folder;
  folder.write("empty.wav", "");
  // The temporary stream writes 3000 copies of one byte and closes at the end of the statement,
  // before the load below opens the file.
  std::ofstream(folder.file("corrupt.mp3")) << std::string(3000, '\x13');
  for (const char* name : {"empty.wav", "corrupt.mp3"}) {
    EXPECT_THROW(AudioProcessor::loadAudioAsFloatArray(folder.file(name).string()),
                 platform::audio::AudioError)
        << name;
  }
}

// A 16-bit mono PCM WAV file declaring `rate`, holding `bytes` bytes of silence.
void writeWav(const std::filesystem::path& path, uint32_t rate, uint32_t bytes) {
  std::ofstream file(path, std::ios::binary);
  // These helpers write an integer's raw bytes, two or four at a time, straight into the header.
  const auto u32 = [&](uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
  file << "RIFF";
  // The RIFF size counts what follows this field: 4 bytes for "WAVE", 24 for the fmt chunk and 8
  // for the data header, which makes 36, plus the data bytes.
  u32(36 + bytes);
  file << "WAVEfmt ";
  // The fmt chunk is 16 bytes long for plain PCM.
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  // Byte rate is rate × 2, since each mono 16-bit frame is two bytes; block align and bit depth
  // follow.
  u32(rate * 2);
  u16(2);
  u16(16);
  file << "data";
  u32(bytes);
  // All-zero samples; 300 × 1024 bytes make 153600 frames.
  file << std::string(bytes, '\0');
}

TEST(AudioLoadingTests, AbsurdSampleRatesFailInsteadOfMakingHugeBuffers) {
  // 300 KB at 1 Hz would resample to more frames than 32 bits count, at 3 Hz to gigabytes.
  TemporaryFolder folder;
  // 999 Hz sits just below the lowest rate that loads (1000 Hz, checked at the end), so the limit
  // is pinned from both sides.
  for (uint32_t rate : {1u, 3u, 999u}) {
    const auto path = folder.file("rate" + std::to_string(rate) + ".wav");
    writeWav(path, rate, 300 * 1024);
    // The same function-pointer trick as in the missing-file test runs both loaders on each file.
    for (auto load : {+[](const std::string& p) { AudioProcessor::loadAudioAsFloatArray(p); },
                      +[](const std::string& p) {
                        AudioProcessor::loadAudio(p, ChannelMode::sumChannels());
                      }}) {
      try {
        load(path.string());
        // ADD_FAILURE rather than FAIL, so the remaining rates and loaders still run after a wrong
        // success.
        ADD_FAILURE() << rate << " Hz loaded";
      } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Case::loadAudioFailed) << rate;
        // The rate appears as a decimal with one zero fraction digit, for example "Unusable sample
        // rate: 3.0 Hz".
        EXPECT_EQ(error.message(), "Unusable sample rate: " + std::to_string(rate) + ".0 Hz");
      }
    }
  }
  // The lowest usable rate still loads.
  writeWav(folder.file("rate1000.wav"), 1000, 2000);
  // 2000 bytes at 1000 Hz is 1000 frames, or one second, which must resample to about 16000
  // samples (±32).
  EXPECT_NEAR(
      double(AudioProcessor::loadAudioAsFloatArray(folder.file("rate1000.wav").string()).size()),
      16000, 32);
}

// A format to truncate: the test name, the file name that picks the container, and the encoder
// arguments.
struct TruncatedCase {
  const char* name;
  const char* file;
  const char* encoder;
};

void PrintTo(const TruncatedCase& c, std::ostream* os) {
  *os << c.name;
}

class TruncatedFileTests : public testing::TestWithParam<TruncatedCase> {};

// A file cut off half-way (an interrupted download or copy) loads what it holds, or fails with an
// error; it never hangs or reads past its data.
TEST_P(TruncatedFileTests, LoadsWhatItHoldsOrFails) {
  TemporaryFolder folder;
  auto path =
      makeAudioFile(folder.file(GetParam().file),
                    std::string("-f lavfi -i sine=frequency=300:sample_rate=44100:duration=2 ") +
                        GetParam().encoder);
  // Cuts the file to half its bytes. The 2 s source would load as 32000 samples, so a partial load
  // must exceed 8000 and stay under 34000.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
  try {
    auto samples = AudioProcessor::loadAudioAsFloatArray(path.string());
    EXPECT_GT(samples.size(), 8000u);
    EXPECT_LT(samples.size(), 32000u + 2000u);
  } catch (const std::exception& error) {
    SUCCEED() << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, TruncatedFileTests,
                         testing::Values(TruncatedCase{"wav", "a.wav", "-c:a pcm_s16le"},
                                         TruncatedCase{"flac", "a.flac", "-c:a flac"},
                                         TruncatedCase{"mp3", "a.mp3", "-c:a libmp3lame"},
                                         TruncatedCase{"ogg", "a.ogg", "-c:a libopus"},
                                         TruncatedCase{"m4a", "a.m4a", "-c:a aac"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioLoadingTests, SixteenKilohertzMonoIsReadUnconvertedWhateverTheMode) {
  TemporaryFolder folder;
  // A 16 kHz mono float WAV of noise needs neither resampling nor mixing, so its samples can be
  // compared exactly.
  auto path = makeAudioFile(folder.file("mono.wav"),
                            "-f lavfi -i anoisesrc=sample_rate=16000:duration=1 -c:a pcm_f32le");
  AudioFile file(path.string());
  PCMBuffer expected(file.processingFormat(), 16000);
  file.read(expected, 16000);
  auto loaded =
      AudioProcessor::loadAudio(path.string(), ChannelMode::specificChannel(3), 0.25, 0.5);
  ASSERT_EQ(loaded->frameLength(), 4000u);
  // Exact equality with frames 4000 onward of a direct read shows the samples were copied
  // unconverted.
  EXPECT_TRUE(std::equal(loaded->channelData(0), loaded->channelData(0) + 4000,
                         expected.channelData(0) + 4000));
}

TEST(AudioLoadingTests, LongFilesLoadInWindowsThatJoinSeamlessly) {
  TemporaryFolder folder;
  // 1250 s of 8 kHz audio: three windows (0-600, 600-1200, 1200-1250), each resampled.
  auto path =
      makeAudioFile(folder.file("long.wav"),
                    "-f lavfi -i sine=frequency=100:sample_rate=8000:duration=1250 -c:a pcm_s16le");
  auto samples = AudioProcessor::loadAudioAsFloatArray(path.string());
  // 1250 s at 16 kHz is 20,000,000 samples, allowed four either way.
  ASSERT_NEAR(double(samples.size()), 1250.0 * 16000, 4);
  // The seams fall at 600 s and 1200 s, that is at samples 9,600,000 and 19,200,000.
  for (size_t seam : {size_t(600 * 16000), size_t(1200 * 16000)}) {
    // 3200 samples centred on the seam span 0.2 s of a 100 Hz sine, so about 20 crossings. A gap
    // or repeated stretch at the join would change the count.
    EXPECT_NEAR(crossings(samples.data() + seam - 1600, 3200), 20, 1) << seam;
    // The 20 ms around the seam must stay near the sine's RMS of about 0.088. A silent gap would
    // drop it below 0.05.
    EXPECT_GT(rms(samples.data() + seam - 160, 320), 0.05) << seam;
  }
  // A start of 10 s after an end of 5 s yields no samples rather than an error.
  EXPECT_TRUE(
      AudioProcessor::loadAudioAsFloatArray(path.string(), ChannelMode::sumChannels(), 10.0, 5.0)
          .empty());
}

TEST(AudioLoadingTests, BatchLoadingKeepsPathOrderAndErrorsInPlace) {
  TemporaryFolder folder;
  auto one = makeAudioFile(folder.file("one.wav"), "-f lavfi -i sine=sample_rate=16000:duration=1");
  auto two = makeAudioFile(folder.file("two.wav"), "-f lavfi -i sine=sample_rate=16000:duration=2");
  // Results come back in path order, each entry holding either the samples or the captured
  // exception, so the missing file sits in the middle.
  auto results =
      AudioProcessor::loadAudio({two.string(), folder.file("none.wav").string(), one.string()});
  ASSERT_EQ(results.size(), 3u);
  // The two-second file gives 32000 samples and the one-second file 16000.
  EXPECT_EQ(std::get<std::vector<float>>(results[0]).size(), 32000u);
  EXPECT_THROW(std::rethrow_exception(std::get<std::exception_ptr>(results[1])), WhisperError);
  EXPECT_EQ(std::get<std::vector<float>>(results[2]).size(), 16000u);
  // The explicit vector type selects the overload that takes a path list; an empty list gives an
  // empty result.
  EXPECT_TRUE(AudioProcessor::loadAudio(std::vector<std::string>{}).empty());
}

// A channel mode and the peak the mono mix must have, given a stereo input peaking at 0.5 left and
// 0.25 right.
struct MonoCase {
  const char* name;
  ChannelMode mode;
  float expectedPeak;  // of the mix
};

void PrintTo(const MonoCase& c, std::ostream* os) {
  *os << c.name;
}

class ConvertToMonoTests : public testing::TestWithParam<MonoCase> {};

TEST_P(ConvertToMonoTests, MixesByTheMode) {
  // The input is stereo(0.5, 0.25): ten periods of a 100 Hz sine.
  auto mono = AudioProcessor::convertToMono(stereo(0.5f, 0.25f), GetParam().mode);
  ASSERT_TRUE(mono);
  ASSERT_EQ(mono->format().channelCount, 1u);
  float peak = 0;
  for (uint32_t i = 0; i < mono->frameLength(); ++i)
    peak = std::max(peak, std::abs(mono->channelData(0)[i]));
  EXPECT_NEAR(peak, GetParam().expectedPeak, 1e-5);
}

// The expected peaks trace the modes. Channel 7 is out of range, so the first channel gives 0.5.
// Summing both gives 0.75, which comes back at 0.5. An empty list or a list of only invalid
// indices falls back to the first channel, 0.5. For {1, 1, 9}, the duplicate and the invalid index
// leave just the right channel, 0.25.
INSTANTIATE_TEST_SUITE_P(
    Modes, ConvertToMonoTests,
    testing::Values(
        MonoCase{"specificOutOfRange", ChannelMode::specificChannel(7), 0.5f},
        MonoCase{"specificRight", ChannelMode::specificChannel(1), 0.25f},
        MonoCase{"sumAll", ChannelMode::sumChannels(), 0.5f},
        MonoCase{"sumEmptyList", ChannelMode::sumChannels(std::vector<int64_t>{}), 0.5f},
        MonoCase{"sumOnlyInvalid", ChannelMode::sumChannels(std::vector<int64_t>{5}), 0.5f},
        MonoCase{"sumRightTwice", ChannelMode::sumChannels(std::vector<int64_t>{1, 1, 9}), 0.25f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertToMonoTests, InvalidListIsLoggedAndMonoComesBackAsItIs) {
  // Captures log lines down to debug level so the fallback message can be checked.
  LogCapture log(morvane::Logging::LogLevel::debug);
  AudioProcessor::convertToMono(stereo(0.5f, 0.25f),
                                ChannelMode::sumChannels(std::vector<int64_t>{5}));
  EXPECT_THAT(log.lines(),
              hasLineWith("No valid channel indices provided, defaulting to first channel"));
  auto mono = std::make_shared<PCMBuffer>(AudioFormat{16000, 1}, 10);
  // Comparing the shared pointers checks identity: a mono input is returned as the very same
  // buffer, not a copy.
  EXPECT_EQ(AudioProcessor::convertToMono(mono, ChannelMode::sumChannels()), mono);
  // Silent channels stay silent instead of dividing by zero.
  auto silent = AudioProcessor::convertToMono(stereo(0, 0), ChannelMode::sumChannels());
  EXPECT_EQ(rms(silent->channelData(0), silent->frameLength()), 0.0);
}

TEST(ResampleTests, OneBufferIsConvertedOnceWithRoundedCapacity) {
  LogCapture log(morvane::Logging::LogLevel::debug);
  // 1000 frames of a 441 Hz sine at 44.1 kHz: 100 samples per period, so ten periods.
  auto input = std::make_shared<PCMBuffer>(AudioFormat{44100, 1}, 1000);
  for (uint32_t i = 0; i < 1000; ++i)
    input->channelData(0)[i] = float(std::sin(2 * std::numbers::pi * 441 * i / 44100.0));
  input->setFrameLength(1000);
  platform::audio::AudioConverter converter(input->format(), {16000, 1});
  auto output = AudioProcessor::resampleBuffer(input, converter);
  // 1000 × 16000 / 44100 = 362.81… frames, rounded up to a capacity of 363. The log line shows
  // both values.
  EXPECT_EQ(output->frameCapacity(), 363u);
  EXPECT_THAT(log.lines(), hasLineWith("Rounding buffer frame capacity from 362.81179138321994 to "
                                       "363.0 to better fit new sample rate"));
  // The input is handed over once: ten periods in, ten periods out, not a repeated copy.
  EXPECT_NEAR(double(output->frameLength()), 363, 2);
  EXPECT_NEAR(crossings(output->channelData(0), output->frameLength()), 10, 1);
  // The converter can take the next buffer afterwards.
  auto again = AudioProcessor::resampleBuffer(input, converter);
  EXPECT_EQ(again->frameLength(), output->frameLength());
}

// A padOrTrim case: the start index, the output length, and how many leading outputs come from the
// input, with -1 meaning a null result.
struct PadCase {
  const char* name;
  int64_t startAt;
  int64_t toLength;
  int64_t copied;  // -1: no result
};

void PrintTo(const PadCase& c, std::ostream* os) {
  *os << c.name;
}

class PadOrTrimTests : public testing::TestWithParam<PadCase> {};

TEST_P(PadOrTrimTests, CopiesAndPads) {
  std::vector<float> samples(100);
  // Each sample holds its index plus one, so a copied value can be told from zero padding and from
  // a shifted copy.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i + 1);
  AudioProcessor processor;
  auto array = processor.padOrTrim(samples, GetParam().startAt, GetParam().toLength);
  if (GetParam().copied < 0) {
    EXPECT_EQ(array, nullptr);
    return;
  }
  ASSERT_TRUE(array);
  ASSERT_EQ(array->shape(), std::vector<int64_t>{GetParam().toLength});
  const float* data = array->data<float>();
  for (int64_t i = 0; i < GetParam().toLength; ++i) {
    // Output i holds input startAt + i, whose value is startAt + i + 1; past `copied` it must be
    // zero.
    float expected = i < GetParam().copied ? float(GetParam().startAt + i + 1) : 0.0f;
    ASSERT_EQ(data[i], expected) << i;
  }
}

// Traced on 100 samples: starting at 40 for 100 copies the 60 remaining and pads 40 zeros.
// Starting at 10 for 50 copies 50. A start at the count, or a negative start, gives null.
INSTANTIATE_TEST_SUITE_P(Cases, PadOrTrimTests,
                         testing::Values(PadCase{"padsTheTail", 40, 100, 60},
                                         PadCase{"trims", 10, 50, 50},
                                         PadCase{"startAtCount", 100, 100, -1},
                                         PadCase{"negativeStart", -1, 100, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PadOrTrimTests, EmptyArrayGivesNothing) {
  EXPECT_EQ(AudioProcessing::padOrTrimAudio({}, 0, 10), nullptr);
}

TEST(BufferTests, ConvertingToAnArrayZeroesTheSource) {
  // 3000 frames of the 100 Hz stereo sine, both channels at peak 0.5.
  auto buffer = stereo(0.5f, 0.5f, 3000);
  std::vector<float> left(buffer->channelData(0), buffer->channelData(0) + 3000);
  // The array equals channel 0's samples taken before the call.
  EXPECT_EQ(AudioProcessor::convertBufferToArray(*buffer, 1024), left);
  // Afterwards channel 0 of the source is all zero while channel 1 keeps its signal.
  EXPECT_EQ(rms(buffer->channelData(0), 3000), 0.0);
  EXPECT_GT(rms(buffer->channelData(1), 3000), 0.0);
}

TEST(BufferTests, AppendingStopsAtTheCapacity) {
  PCMBuffer destination({16000, 1}, 60);
  PCMBuffer source({16000, 1}, 100);
  source.setFrameLength(100);
  source.channelData(0)[0] = 7;
  // 100 frames into a destination of capacity 60 succeeds but stops at 60; the first sample shows
  // the copy started at frame 0.
  EXPECT_TRUE(appendContents(destination, source, 0, 100));
  EXPECT_EQ(destination.frameLength(), 60u);
  EXPECT_EQ(destination.channelData(0)[0], 7);
  // Frames 50 to 110 run past the source's 100 frames, so the append is refused.
  EXPECT_FALSE(appendContents(destination, source, 50, 60));  // beyond the source
  PCMBuffer other({8000, 1}, 100);
  // A source at 8000 Hz against a 16000 Hz destination is refused even for zero frames.
  EXPECT_FALSE(appendContents(destination, other, 0, 0));
}

}  // namespace
}  // namespace telvari
