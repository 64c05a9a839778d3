// The text decoder's key-value cache contract, its cross-attention reuse and its input checks,
// on the converted tiny checkpoint.
#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <thread>

#include "CaseName.h"
#include "Platform/ML/Conversion/WhisperConverter.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/MLModelError.h"
#include "Support/Files/TemporaryFolder.h"
#include "ThreadCountGuard.h"
#include "WhisperModelFixture.h"

using testsupport::TemporaryFolder;

using namespace platform::ml;

namespace {

// One fixed token sequence is fed in every decode, so outputs from different runs can be compared
// step by step.
const std::int32_t kTokens[] = {50258, 50259, 50359, 50363, 440, 1068, 286, 264};

// The fixture converts the checkpoint once per suite into a temporary folder and loads the text
// decoder from it. Every test then shares decoder_ and builds its own DecoderSteps.
class TextDecoderContract : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder is kept by pointer so it can be created here and deleted in TearDownTestSuite,
    // spanning all tests of the suite.
    folder_ = new TemporaryFolder();
    platform::ml::convertWhisperCheckpoint(
        std::filesystem::path(QUIBRANT_FIXTURES_DIR) / "whisper" / "tiny-random-80",
        folder_->path());
    decoder_ = MLModel::load(folder_->path() / "TextDecoder.mlmodelc");
  }
  static void TearDownTestSuite() {
    // The model is released first, so nothing loaded from the folder is still held when the folder
    // and its files are removed.
    decoder_.reset();
    delete folder_;
  }

  // A smooth, seeded stand-in for an encoder output.
  static std::shared_ptr<MLMultiArray> encoderOutput(float seed) {
    // The shape is read from the model's description of encoder_output_embeds, so the array fits
    // whatever the converted model declares.
    const auto shape = decoder_->modelDescription()
                           .inputDescriptionsByName.at("encoder_output_embeds")
                           .multiArrayConstraint->shape;
    auto array = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float16);
    fill(*array, seed);
    return array;
  }
  static void fill(MLMultiArray& array, float seed) {
    // Values are sin(0.37 i + seed), which stay within [-1, 1] and fit half precision. For
    // example, seed 0 gives 0 at i = 0 and about 0.362 at i = 1, while other seeds shift the whole
    // wave.
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, std::sin(0.37 * i + seed));
  }

  // Each call uses a fresh DecoderSteps, so no cache state carries over between decodes.
  static std::vector<DecoderSteps::Output> decode(const std::shared_ptr<MLMultiArray>& encoded) {
    DecoderSteps steps(*decoder_, encoded);
    std::vector<DecoderSteps::Output> outputs;
    for (std::int32_t token : kTokens) outputs.push_back(steps.step(token));
    return outputs;
  }

  static inline TemporaryFolder* folder_ = nullptr;
  static inline std::shared_ptr<const MLModel> decoder_;
};

void expectSameOutputs(const std::vector<DecoderSteps::Output>& actual,
                       const std::vector<DecoderSteps::Output>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // Equality is exact rather than within a tolerance: the contracts here demand the very same
    // numbers.
    EXPECT_EQ(actual[i].logits, expected[i].logits) << "step " << i;
    EXPECT_EQ(actual[i].alignment, expected[i].alignment) << "step " << i;
  }
}

// Binary16 patterns a caller's unused cache columns might hold.
struct Garbage {
  const char* what;
  // The raw bits are turned into a Half with Half::fromBits, so special values such as NaN can be
  // written into the caches.
  std::uint16_t bits;
};

void PrintTo(const Garbage& c, std::ostream* os) {
  *os << c.what;
}

class GarbageColumns : public TextDecoderContract, public ::testing::WithParamInterface<Garbage> {};

}  // namespace

TEST_P(GarbageColumns, DoNotChangeTheLogits) {
  const auto encoded = encoderOutput(0.5f);
  // A decode whose caches hold no garbage serves as the reference for the run below.
  const auto clean = decode(encoded);

  DecoderSteps steps(*decoder_, encoded);
  std::vector<DecoderSteps::Output> dirty;
  for (std::int32_t token : kTokens) {
    // shape()[3] is the column count, and index row * length + column treats each cache as rows of
    // that width. Before each step, the columns from position() onward, which no step has written
    // yet, get the garbage value.
    const std::int64_t length = steps.keyCache().shape()[3];
    for (MLMultiArray* cache : {&steps.keyCache(), &steps.valueCache()})
      for (std::int64_t row = 0; row < cache->shape()[1]; ++row)
        for (std::int64_t column = steps.position(); column < length; ++column)
          cache->span<Half>()[row * length + column] = Half::fromBits(GetParam().bits);
    dirty.push_back(steps.step(token));
  }
  expectSameOutputs(dirty, clean);
}

INSTANTIATE_TEST_SUITE_P(TextDecoderContract, GarbageColumns,
                         ::testing::Values(Garbage{"NaN", 0x7E00},
                                           Garbage{"negative infinity", 0xFC00},
                                           Garbage{"largest finite", 0x7BFF},
                                           Garbage{"one", 0x3C00}),
                         CaseNameOfWhat());

// The second decode runs on the array reused, and the array is then refilled in place with seed
// 2.0. Decoding it again must equal the decode of a fresh seed-2.0 array.
TEST_F(TextDecoderContract, EncoderOutputRefilledInPlaceIsNotServedFromTheCrossAttentionCache) {
  const auto expected = decode(encoderOutput(2.0f));
  const auto reused = encoderOutput(1.0f);
  decode(reused);
  fill(*reused, 2.0f);
  expectSameOutputs(decode(reused), expected);
}

TEST_F(TextDecoderContract, ConcurrentDecodingsMatchSequentialOnes) {
  constexpr int kDecodings = 4;
  std::vector<std::shared_ptr<MLMultiArray>> encoded;
  std::vector<std::vector<DecoderSteps::Output>> expected;
  // Reference outputs are computed one decode after another, before any threads start.
  for (int i = 0; i < kDecodings; ++i) {
    encoded.push_back(encoderOutput(static_cast<float>(i)));
    expected.push_back(decode(encoded.back()));
  }
  // Fresh arrays, so that every thread also computes its cross-attention values concurrently.
  for (int i = 0; i < kDecodings; ++i) encoded[i] = encoderOutput(static_cast<float>(i));
  std::vector<std::vector<DecoderSteps::Output>> actual(kDecodings);
  // The latch holds every thread until all four have arrived, so the decodes overlap.
  std::latch start(kDecodings);
  {
    // The jthreads join when this block ends, so every slot of actual is written before the
    // comparisons.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kDecodings; ++i)
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        actual[i] = decode(encoded[i]);
      });
  }
  for (int i = 0; i < kDecodings; ++i) expectSameOutputs(actual[i], expected[i]);
}

// Steps split over the threads or run alone (the decoder picks either as the machine's load
// changes) give the same numbers.
TEST_F(TextDecoderContract, OutputsDoNotDependOnTheThreadCount) {
  // The guard restores the thread count in force before the test, even if a check fails.
  const ThreadCountGuard keepThreadCount;
  kernels::setThreadCount(1);
  const auto alone = decode(encoderOutput(3.0f));
  kernels::setThreadCount(8);
  const auto split = decode(encoderOutput(3.0f));
  expectSameOutputs(split, alone);
}

TEST_F(TextDecoderContract, RejectsTokensAndPositionsOutsideTheModel) {
  DecoderSteps steps(*decoder_, encoderOutput(0.0f));
  const struct {
    std::int32_t token, position;
  } cases[] = {{-1, 0}, {51865, 0}, {50258, -1}, {50258, 448}};
  for (const auto& c : cases) {
    try {
      // predict takes the token and position directly, so each bad value reaches the decoder's
      // checks and must raise invalidInput.
      steps.predict(c.token, c.position);
      ADD_FAILURE() << "token " << c.token << " at " << c.position << " was accepted";
    } catch (const MLModelError& error) {
      EXPECT_EQ(error.errorCase(), MLModelError::Case::invalidInput);
    }
  }
}
