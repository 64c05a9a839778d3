#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::kernels {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// NaN and overflowing values (from broken weights) pass through the exponential without undefined
// behaviour: NaN stays NaN, huge values saturate.
TEST(VectorMath, NaNAndHugeValuesThroughTheExponential) {
  std::vector<float> gelu = {kNaN, 1e30f, -1e30f, 0.0f};
  geluInPlace(gelu.data(), gelu.size());
  EXPECT_TRUE(std::isnan(gelu[0]));
  EXPECT_FLOAT_EQ(gelu[1], 1e30f);
  EXPECT_FLOAT_EQ(gelu[2], 0.0f);
  EXPECT_FLOAT_EQ(gelu[3], 0.0f);

  std::vector<float> huge = {1e30f, 0.0f, -1e30f};
  softmaxRow(huge.data(), huge.size());
  EXPECT_FLOAT_EQ(huge[0], 1.0f);
  EXPECT_NEAR(huge[1], 0.0f, 1e-30f);
  EXPECT_NEAR(huge[2], 0.0f, 1e-30f);

  // Every lane of a vectorised row, and the tail after it.
  std::vector<float> row(37, 0.5f);
  row[3] = kNaN;
  row[36] = kNaN;
  softmaxRow(row.data(), row.size());
  EXPECT_TRUE(std::isnan(row[3]));
}

}  // namespace
}  // namespace platform::ml::kernels
