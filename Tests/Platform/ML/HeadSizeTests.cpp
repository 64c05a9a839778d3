// Models whose attention heads are narrower than, or not a whole number of, the reduced path's
// blocks of 16 run on the default units and pick the tokens that cpuOnly picks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "CaseName.h"
#include "Platform/ML/Conversion/WhisperConverter.h"
#include "Support/Files/TemporaryFolder.h"
#include "WhisperModelFixture.h"

using testsupport::TemporaryFolder;

using namespace platform::ml;

namespace {

// The reduced path's bound on the logits, relative to the largest.
constexpr double kReducedPrecisionTolerance = 1e-2;
// The number of greedy decoding steps for each model, and so the count of tokens and of logit rows
// compared.
constexpr int kSteps = 12;

struct HeadSizeCase {
  const char* what;
  // Head size is width / heads. 8 / 1 is half a block of 16, 48 / 2 = 24 is one and a half blocks,
  // and 80 / 2 = 40 is two and a half.
  int width, heads;
};

void PrintTo(const HeadSizeCase& c, std::ostream* os) {
  *os << c.what;
}

class HeadSizes : public ::testing::TestWithParam<HeadSizeCase> {};

// 30 s of seeded noise over a few tones.
std::shared_ptr<MLMultiArray> audio(const MLModel& melSpectrogram) {
  // The sample count is taken from the mel model's own audio input, so the samples fit whatever
  // length it expects.
  const auto shape = melSpectrogram.modelDescription()
                         .inputDescriptionsByName.at("audio")
                         .multiArrayConstraint->shape;
  auto samples = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float32);
  std::mt19937 generator(3);
  std::normal_distribution<float> noise(0, 0.05f);
  auto values = samples->span<float>();
  // Two sines of amplitude 0.3 and 0.2 plus Gaussian noise with deviation 0.05, drawn with seed 3,
  // so each run hears the same audio.
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = 0.3f * std::sin(0.05f * static_cast<float>(i)) +
                0.2f * std::sin(0.013f * static_cast<float>(i)) + noise(generator);
  return samples;
}

struct Greedy {
  std::vector<int> tokens;
  std::vector<float> logits;  // every step's, one after the other
};

// Starts from token 1 and feeds each step the previous step's largest logit. All steps' logits are
// appended in order, so one call to relativeError compares the whole decode.
Greedy decodeGreedily(const MLModel& decoder, const std::shared_ptr<MLMultiArray>& encoded) {
  Greedy greedy;
  DecoderSteps steps(decoder, encoded);
  int token = 1;
  for (int step = 0; step < kSteps; ++step) {
    const auto output = steps.step(token);
    greedy.logits.insert(greedy.logits.end(), output.logits.begin(), output.logits.end());
    // max_element returns the first of equal largest logits, so ties resolve the same way in both
    // runs.
    token = static_cast<int>(std::max_element(output.logits.begin(), output.logits.end()) -
                             output.logits.begin());
    greedy.tokens.push_back(token);
  }
  return greedy;
}

// Returns the largest absolute difference divided by the largest reference magnitude. For example,
// a difference of 0.03 against a largest logit of 5 gives 0.006, which is within
// kReducedPrecisionTolerance.
double relativeError(const std::vector<float>& actual, const std::vector<float>& reference) {
  double difference = 0, scale = 0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    difference = std::max(difference, std::abs(static_cast<double>(actual[i]) - reference[i]));
    scale = std::max(scale, std::abs(static_cast<double>(reference[i])));
  }
  return std::isnan(difference) ? INFINITY : difference / scale;
}

}  // namespace

TEST_P(HeadSizes, RunOnTheDefaultUnitsAndPickTheTokensOfCpuOnly) {
  const HeadSizeCase& c = GetParam();
  TemporaryFolder folder;
  WhisperDimensions d;
  d.width = c.width;
  d.encoderHeads = d.decoderHeads = c.heads;
  d.encoderLayers = 1;
  d.decoderLayers = 2;
  d.encoderFeedForward = d.decoderFeedForward = 4 * c.width;
  d.vocabularySize = 256;
  d.alignmentHeads = {{1, c.heads - 1}};
  // Seed 17 builds the same random model, one encoder layer and two decoder layers, each time.
  makeRandomWhisperModel(d, /*seed=*/17, folder.path());

  // cpuOnly serves as the reference. The second load uses whatever compute units a default
  // configuration names, which is the path under test.
  const auto full = WhisperModels::load(folder.path(), MLComputeUnits::cpuOnly);
  const auto reduced = WhisperModels::load(folder.path(), MLModelConfiguration{}.computeUnits);
  // One mel spectrogram, made by the reference model, feeds both encoders, so any difference comes
  // from the encoder and decoder alone.
  const auto mel = full.mel(audio(*full.melSpectrogram));
  const Greedy expected = decodeGreedily(*full.textDecoder, full.encode(mel));
  const Greedy actual = decodeGreedily(*reduced.textDecoder, reduced.encode(mel));
  // Tokens must match exactly, while the logits need only lie within the relative tolerance.
  EXPECT_EQ(actual.tokens, expected.tokens);
  EXPECT_LE(relativeError(actual.logits, expected.logits), kReducedPrecisionTolerance);
}

INSTANTIATE_TEST_SUITE_P(Table, HeadSizes,
                         ::testing::Values(HeadSizeCase{"head size 8", 8, 1},
                                           HeadSizeCase{"head size 24", 48, 2},
                                           HeadSizeCase{"head size 40", 80, 2}),
                         CaseNameOfWhat());
