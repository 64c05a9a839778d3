/*
 * Tests AudioConverter's pull model, in which convert fills an output buffer by calling an
 * InputProvider that answers haveData with a buffer, noDataNow, or endOfStream. The helpers build
 * sine tones and count upward zero crossings, so a correct rate change keeps the period count
 * while a dropped or doubled block changes it. The tests cover a one-shot conversion ending in
 * endOfStream, reuse after that end, streaming across calls that return inputRanDry, output held
 * over to the next call when the buffer is full, stereo-to-mono mixing, and rejection of zero
 * rates, zero channels and a mismatched input buffer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "Platform/Audio/AudioConverter.h"
#include "Platform/Audio/AudioError.h"

namespace platform::audio {
namespace {

// Writes the same 0.5-amplitude sine into every channel; startFrame shifts the phase so
// consecutive blocks join into one wave, e.g. block 3 of 4800 frames at 48 kHz starts at t = 14400
// / 48000 = 0.3 s.
PCMBuffer tone(const AudioFormat& format, uint32_t frames, double frequency,
               uint32_t startFrame = 0) {
  PCMBuffer buffer(format, frames);
  for (uint32_t c = 0; c < format.channelCount; ++c) {
    for (uint32_t i = 0; i < frames; ++i) {
      double t = double(startFrame + i) / format.sampleRate;
      buffer.channelData(c)[i] = float(0.5 * std::sin(2 * std::numbers::pi * frequency * t));
    }
  }
  buffer.setFrameLength(frames);
  return buffer;
}

// Counts upward zero crossings: a duplicated input shows up as too many periods.
int crossings(const float* samples, uint32_t count) {
  int n = 0;
  // Counts i only where sample i-1 is negative and sample i is zero or above, so a 100 Hz tone
  // over one second gives about 100.
  for (uint32_t i = 1; i < count; ++i) n += samples[i - 1] < 0 && samples[i] >= 0;
  return n;
}

// Hands `input` over once, then ends the stream: the one-shot form.
AudioConverter::InputProvider once(const PCMBuffer& input, int& asked) {
  // The given flag lives in each lambda (mutable capture), so every provider from once has its
  // own; asked counts every call, including the final endOfStream one. The input buffer is
  // captured by reference and must outlive the provider.
  return [&input, &asked, given = false]() mutable -> AudioConverter::Input {
    ++asked;
    if (given) return {AudioConverter::InputStatus::endOfStream};
    given = true;
    return {AudioConverter::InputStatus::haveData, &input};
  };
}

TEST(AudioConverterTests, OneShotResamplingKeepsLengthAndPitch) {
  AudioFormat from{44100, 1}, to{16000, 1};
  PCMBuffer input = tone(from, 44100, 100);
  AudioConverter converter(from, to);
  PCMBuffer output(to, 16000);
  int asked = 0;
  EXPECT_EQ(converter.convert(output, once(input, asked)),
            AudioConverter::OutputStatus::endOfStream);
  // Exactly two calls: one delivering the tone, one reporting the end of the stream.
  EXPECT_EQ(asked, 2);
  // 44100 frames at 44.1 kHz is one second, so about 16000 frames at 16 kHz, and the 100 Hz tone
  // must still show about 100 crossings.
  EXPECT_NEAR(double(output.frameLength()), 16000, 2);
  EXPECT_NEAR(crossings(output.channelData(0), output.frameLength()), 100, 1);
}

TEST(AudioConverterTests, ConverterIsReusableAfterEndOfStream) {
  AudioFormat from{8000, 1}, to{16000, 1};
  PCMBuffer input = tone(from, 800, 200);
  AudioConverter converter(from, to);
  PCMBuffer first(to, 1600), second(to, 1600);
  int asked = 0;
  // The second run must match the first sample for sample, so whatever state the first run left
  // behind must not change it.
  converter.convert(first, once(input, asked));
  converter.convert(second, once(input, asked));
  ASSERT_EQ(first.frameLength(), second.frameLength());
  EXPECT_TRUE(std::equal(first.channelData(0), first.channelData(0) + first.frameLength(),
                         second.channelData(0)));
}

TEST(AudioConverterTests, StreamingKeepsStateBetweenCalls) {
  AudioFormat from{48000, 1}, to{16000, 1};
  AudioConverter converter(from, to);
  std::vector<float> joined;
  for (uint32_t block = 0; block < 10; ++block) {
    // Ten blocks of 4800 frames at 48 kHz make one second; startFrame keeps the phase continuous
    // from block to block.
    PCMBuffer input = tone(from, 4800, 50, block * 4800);
    PCMBuffer output(to, 4000);
    bool given = false;
    auto status = converter.convert(output, [&]() -> AudioConverter::Input {
      // Answers noDataNow rather than endOfStream, so convert returns inputRanDry and the
      // converter keeps its state for the next block.
      if (given) return {AudioConverter::InputStatus::noDataNow};
      given = true;
      return {AudioConverter::InputStatus::haveData, &input};
    });
    EXPECT_EQ(status, AudioConverter::OutputStatus::inputRanDry);
    joined.insert(joined.end(), output.channelData(0),
                  output.channelData(0) + output.frameLength());
  }
  // One second of input: nearly 16000 frames out (the filter holds a few back), 50 periods, no
  // seams.
  EXPECT_NEAR(double(joined.size()), 16000, 64);
  EXPECT_NEAR(crossings(joined.data(), uint32_t(joined.size())), 50, 1);
  // A 50 Hz sine of amplitude 0.5 at 16 kHz moves at most 0.5 * 2π * 50 / 16000 ≈ 0.0098 per
  // frame, so a step of 0.05 or more marks a seam.
  for (size_t i = 1; i < joined.size(); ++i)
    ASSERT_LT(std::abs(joined[i] - joined[i - 1]), 0.05) << i;
}

TEST(AudioConverterTests, OutputThatDoesNotFitComesWithTheNextCall) {
  AudioFormat format{16000, 1};
  PCMBuffer input = tone(format, 1000, 100);
  AudioConverter converter(format, format);
  PCMBuffer output(format, 600);
  bool given = false;
  auto provider = [&]() -> AudioConverter::Input {
    if (given) return {AudioConverter::InputStatus::noDataNow};
    given = true;
    return {AudioConverter::InputStatus::haveData, &input};
  };
  // Same format on both sides, so frames pass straight through: of 1000 in, 600 fit this call and
  // it reports haveData.
  EXPECT_EQ(converter.convert(output, provider), AudioConverter::OutputStatus::haveData);
  EXPECT_EQ(output.frameLength(), 600u);
  // The provider has nothing more to give, yet the 400 held-over frames still come out, starting
  // at input frame 600.
  EXPECT_EQ(converter.convert(output, provider), AudioConverter::OutputStatus::inputRanDry);
  EXPECT_EQ(output.frameLength(), 400u);
  EXPECT_FLOAT_EQ(output.channelData(0)[0], input.channelData(0)[600]);
}

TEST(AudioConverterTests, MixesStereoToMono) {
  AudioFormat from{16000, 2}, to{16000, 1};
  PCMBuffer input = tone(from, 1600, 100);
  AudioConverter converter(from, to);
  PCMBuffer output(to, 1600);
  int asked = 0;
  converter.convert(output, once(input, asked));
  ASSERT_EQ(output.frameLength(), 1600u);
  // 1600 frames at 16 kHz of a 100 Hz tone is 0.1 s, ten periods; both channels carry the same
  // tone, so the mix keeps them.
  EXPECT_NEAR(crossings(output.channelData(0), 1600), 10, 1);
}

TEST(AudioConverterTests, RejectsUnusableFormatsAndBuffers) {
  EXPECT_THROW(AudioConverter({0, 1}, {16000, 1}), AudioError);
  EXPECT_THROW(AudioConverter({16000, 0}, {16000, 1}), AudioError);
  AudioConverter converter({16000, 1}, {8000, 1});
  PCMBuffer stereo({16000, 2}, 10);
  PCMBuffer output({8000, 1}, 10);
  int asked = 0;
  // The converter was built for mono input, so a stereo buffer from the provider throws
  // AudioError.
  EXPECT_THROW(converter.convert(output, once(stereo, asked)), AudioError);
}

}  // namespace
}  // namespace platform::audio
