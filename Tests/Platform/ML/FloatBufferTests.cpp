// Scratch buffers of a window's size: small ones from the heap, large ones mapped on their own and
// starting on a huge-page boundary; every element usable, growing and shrinking keep the values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "CaseName.h"
#include "Platform/ML/Kernels/FloatBuffer.h"

using namespace platform::ml::kernels;

namespace {

struct SizeCase {
  const char* what;
  std::size_t floats;
  bool mapped;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.what;
}

constexpr std::size_t kLargeFloats = UnsetAllocator<float>::kLargeBytes / sizeof(float);

class FloatBufferSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FloatBufferSize, HoldsEveryElementAndGrowsWithItsValues) {
  const auto& c = GetParam();
  FloatBuffer buffer(c.floats);
  const auto address = reinterpret_cast<std::uintptr_t>(buffer.data());
  EXPECT_EQ(address % alignof(float), 0u);
  if (c.mapped) {
    EXPECT_EQ(address % (std::size_t{2} << 20), 0u) << "not on a huge-page boundary";
  }
  std::iota(buffer.begin(), buffer.end(), 0.0f);
  // Across the large size in either direction, and back.
  for (const std::size_t size : {c.floats + kLargeFloats, c.floats / 3 + 1, c.floats}) {
    const std::size_t kept = std::min(size, buffer.size());
    buffer.resize(size);
    for (std::size_t i = 0; i < kept; i += 997)
      ASSERT_EQ(buffer[i], static_cast<float>(i)) << "element " << i << " at size " << size;
    ASSERT_EQ(buffer[kept - 1], static_cast<float>(kept - 1));
    std::iota(buffer.begin(), buffer.end(), 0.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FloatBufferSize,
    ::testing::Values(SizeCase{"one element", 1, false},
                      SizeCase{"just below the large size", kLargeFloats - 1, false},
                      SizeCase{"the large size", kLargeFloats, true},
                      SizeCase{"large, ending mid-page", kLargeFloats + 1001, true},
                      SizeCase{"a base window's cross-attention values", 1500 * 1024 * 6, true}),
    CaseNameOfWhat());

}  // namespace
