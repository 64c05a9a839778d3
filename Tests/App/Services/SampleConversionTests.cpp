/*
 * Checks asFloatArray, which turns an audio buffer into floats of its first channel or into
 * nothing. The parameterised cases cover which formats are accepted, how 16-bit integers are
 * scaled and which buffers give no result. A last test checks that the first format seen is logged
 * once per process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "Services/AudioSampleBuffer.h"
#include "TestDebugLog.h"

namespace quibrant {
namespace {

using Format = AudioStreamDescription;

template <class T>
std::vector<std::byte> bytesOf(const std::vector<T>& values) {
  std::vector<std::byte> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

Format format(uint32_t flags, uint32_t bits, uint32_t channels) {
  // Always 16 kHz. The third value is bits / 8 × channels, for example 4 for 16-bit stereo.
  return Format{16000, flags, bits / 8 * channels, channels, bits};
}

struct ConversionCase {
  const char* name;
  std::optional<Format> format;
  std::vector<std::byte> data;
  size_t sampleCount;
  // Tells a buffer with no data apart from one whose data is set.
  bool hasData;
  std::optional<std::vector<float>> expected;
};

class SampleConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(SampleConversion, TakesTheFirstChannelAsFloats) {
  const ConversionCase& c = GetParam();
  AudioSampleBuffer buffer{c.format, c.sampleCount, std::nullopt};
  // The span points into the parameter, which outlives the call.
  if (c.hasData) buffer.data = std::span<const std::byte>(c.data);
  EXPECT_EQ(asFloatArray(buffer), c.expected);
}

const uint32_t kFloat = Format::isFloat, kInt = Format::isSignedInteger;

// Stereo keeps every other value. 16-bit integers are divided by 32768, so -32768 becomes -1.0 and
// 32767 stays just under 1. Sixteen bits count as integers even with the float flag. 64-bit,
// 32-bit integer and 8-bit data give nothing. So do a missing format, zero samples, missing data
// and data shorter than one value. The last argument names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, SampleConversion,
    ::testing::Values(
        ConversionCase{"FloatMonoAsItIs", format(kFloat, 32, 1),
                       bytesOf<float>({0.5f, -0.25f, 1.5f}), 3, true,
                       std::vector<float>{0.5f, -0.25f, 1.5f}},
        ConversionCase{"FloatStereoFirstChannel", format(kFloat, 32, 2),
                       bytesOf<float>({0.1f, 9.f, 0.2f, 9.f, 0.3f, 9.f}), 3, true,
                       std::vector<float>{0.1f, 0.2f, 0.3f}},
        ConversionCase{"Int16MonoDividedBy32768", format(kInt, 16, 1),
                       bytesOf<int16_t>({-32768, 0, 16384, 32767}), 4, true,
                       std::vector<float>{-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}},
        ConversionCase{"Int16StereoFirstChannel", format(kInt, 16, 2),
                       bytesOf<int16_t>({-16384, 1, 8192, 1}), 2, true,
                       std::vector<float>{-0.5f, 0.25f}},
        ConversionCase{"SixteenBitsReadAsIntegersEvenWithTheFloatBit", format(kFloat, 16, 1),
                       bytesOf<int16_t>({16384}), 1, true, std::vector<float>{0.5f}},
        ConversionCase{"Float64IsDropped", format(kFloat, 64, 1), bytesOf<double>({0.5}), 1, true,
                       std::nullopt},
        ConversionCase{"Int32IsDropped", format(kInt, 32, 1), bytesOf<int32_t>({1}), 1, true,
                       std::nullopt},
        ConversionCase{"EightBitsAreDropped", format(0, 8, 1), std::vector<std::byte>(4), 4, true,
                       std::nullopt},
        ConversionCase{"NoFormat", std::nullopt, bytesOf<float>({0.5f}), 1, true, std::nullopt},
        ConversionCase{"NoSamples", format(kFloat, 32, 1), bytesOf<float>({0.5f}), 0, true,
                       std::nullopt},
        ConversionCase{"NoData", format(kFloat, 32, 1), {}, 1, false, std::nullopt},
        ConversionCase{"FloatDataShorterThanOneValue", format(kFloat, 32, 1),
                       std::vector<std::byte>(3), 1, true, std::nullopt},
        ConversionCase{"Int16DataShorterThanOneValue", format(kInt, 16, 1),
                       std::vector<std::byte>(1), 1, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SampleConversionLog, TheFirstFormatIsLoggedOncePerProcess) {
  const auto data = bytesOf<float>({0.5f});
  for (int i = 0; i < 3; ++i) {
    // Three conversions of the same format.
    asFloatArray({format(kFloat, 32, 1), 1, std::span<const std::byte>(data)});
  }
  // The log is written asynchronously, so the test waits for the line.
  ASSERT_TRUE(test::waitForLogMessage("AUDIO FORMAT: ", std::chrono::seconds(5)));
  std::vector<std::string> lines;
  for (const auto& message : test::logMessages()) {
    if (message.starts_with("AUDIO FORMAT: ")) lines.push_back(message);
  }
  // Exactly one line across the whole log, even though the conversion ran three times.
  ASSERT_EQ(lines.size(), 1u);
  // Only the form is checked, so the line may come from any conversion earlier in the process;
  // nonInterleaved must be false.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("AUDIO FORMAT: sr=[0-9]+\\.[0-9]+ ch=[0-9]+ "
                                                    "bits=[0-9]+ float=(true|false) "
                                                    "int=(true|false) nonInterleaved=false "
                                                    "bytesPerFrame=[0-9]+")))
      << lines[0];
}

}  // namespace
}  // namespace quibrant
