// The decoder's store of cross-attention values: computed once per encoder output in use.
#include <gtest/gtest.h>

#include "Platform/ML/Networks/CrossAttentionCache.h"

using namespace platform::ml;

namespace {

std::shared_ptr<MLMultiArray> encoderOutput(float value) {
  auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 4, 1, 6},
                                              MLMultiArrayDataType::float16);
  for (auto& element : array->span<Half>()) element = Half(value);
  return array;
}

class CrossAttentionCacheTest : public ::testing::Test {
 protected:
  // Computes the first element of the output, counting the computations.
  std::shared_ptr<const CrossAttentionCache::Values> valuesFor(
      const std::shared_ptr<MLMultiArray>& output) {
    return cache.valuesFor(output,
                           [&](const MLMultiArray& array, CrossAttentionCache::Values& values) {
                             ++computed;
                             values.floats.assign(1, static_cast<float>(array.value(0)));
                           });
  }

  CrossAttentionCache cache{/*capacity=*/16};
  int computed = 0;
};

TEST_F(CrossAttentionCacheTest, EveryOutputInUseIsComputedOnce) {
  // More outputs than a handful: as many decodings at once as the engine runs by default.
  std::vector<std::shared_ptr<MLMultiArray>> outputs;
  for (int i = 0; i < 16; ++i) outputs.push_back(encoderOutput(static_cast<float>(i)));
  for (int token = 0; token < 3; ++token)
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(valuesFor(outputs[i])->floats.front(), static_cast<float>(i));
  EXPECT_EQ(computed, 16);
}

TEST_F(CrossAttentionCacheTest, OutputRefilledInPlaceIsComputedAgain) {
  auto output = encoderOutput(1.0f);
  std::weak_ptr<const CrossAttentionCache::Values> old;
  const float* oldData = nullptr;
  {
    const auto first = valuesFor(output);
    old = first;
    oldData = first->floats.data();
  }
  for (auto& element : output->span<Half>()) element = Half(2.0f);
  // The old values are given up before the new ones take room (or are computed into).
  const auto values =
      cache.valuesFor(output, [&](const MLMultiArray&, CrossAttentionCache::Values& v) {
        EXPECT_TRUE(old.expired() || v.floats.data() == oldData)
            << "two windows' values held at once";
        v.floats.assign(1, 2.0f);
      });
  EXPECT_EQ(values->floats.front(), 2.0f);
}

TEST_F(CrossAttentionCacheTest, BeyondTheCapacityTheLeastRecentlyUsedGoes) {
  std::vector<std::shared_ptr<MLMultiArray>> outputs;
  for (int i = 0; i < 17; ++i) outputs.push_back(encoderOutput(static_cast<float>(i)));
  for (int i = 0; i < 16; ++i) valuesFor(outputs[i]);
  valuesFor(outputs[0]);   // now the most recent
  valuesFor(outputs[16]);  // pushes out outputs[1]
  EXPECT_EQ(computed, 17);
  valuesFor(outputs[0]);
  EXPECT_EQ(computed, 17);
  valuesFor(outputs[1]);
  EXPECT_EQ(computed, 18);
}

// Values of a gone output leave when the next window starts, not at the cache's next use.
TEST_F(CrossAttentionCacheTest, ValuesOfAGoneOutputAreDroppedOnRequest) {
  auto gone = encoderOutput(1.0f);
  const auto kept = encoderOutput(2.0f);
  const std::weak_ptr<const CrossAttentionCache::Values> goneValues = valuesFor(gone);
  const std::weak_ptr<const CrossAttentionCache::Values> keptValues = valuesFor(kept);
  gone.reset();
  EXPECT_FALSE(goneValues.expired());
  CrossAttentionCache::dropExpired();
  EXPECT_TRUE(goneValues.expired());
  EXPECT_FALSE(keptValues.expired());
  valuesFor(kept);
  EXPECT_EQ(computed, 2);
}

TEST_F(CrossAttentionCacheTest, ValuesOutliveTheirEntry) {
  auto output = encoderOutput(3.0f);
  const auto values = valuesFor(output);
  output.reset();
  for (int i = 0; i < 20; ++i) valuesFor(encoderOutput(static_cast<float>(i)));
  EXPECT_EQ(values->floats.front(), 3.0f);
}

// A window's values go to the next window's computation once no one holds them, and never while
// someone still reads them.
TEST(CrossAttentionCacheReuse, ValuesGoToTheNextOutputOnlyWhenNoOneHoldsThem) {
  CrossAttentionCache cache{/*capacity=*/16};
  std::size_t handedSize = 0;
  const float* handedData = nullptr;
  const auto compute = [&](const MLMultiArray& array, CrossAttentionCache::Values& values) {
    handedSize = values.floats.size();
    handedData = values.floats.data();
    values.floats.assign(1000, static_cast<float>(array.value(0)));
  };

  auto first = encoderOutput(1.0f);
  const float* firstData = cache.valuesFor(first, compute)->floats.data();
  first.reset();
  cache.valuesFor(encoderOutput(2.0f), compute);
  EXPECT_EQ(handedSize, 1000u) << "the first output's values were not reused";
  EXPECT_EQ(handedData, firstData);

  auto held = encoderOutput(3.0f);
  const auto heldValues = cache.valuesFor(held, compute);
  held.reset();
  for (float value : {4.0f, 5.0f, 6.0f}) {
    cache.valuesFor(encoderOutput(value), compute);
    EXPECT_NE(handedData, heldValues->floats.data()) << "values still held were handed out";
  }
  EXPECT_EQ(heldValues->floats.size(), 1000u);
  EXPECT_EQ(heldValues->floats.front(), 3.0f);
  EXPECT_EQ(heldValues->floats.back(), 3.0f);
}

}  // namespace
