#include "MorvaneCore/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace morvane {
namespace {

struct DoubleCase {
  double value;
  const char* text;
};

class DoubleText : public testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleText, IsShortestRoundTrip) {
  EXPECT_EQ(NumberText::describe(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    NumberTextTests, DoubleText,
    testing::Values(DoubleCase{1.0, "1.0"}, DoubleCase{0.0, "0.0"}, DoubleCase{-0.0, "-0.0"},
                    DoubleCase{1e-05, "1e-05"}, DoubleCase{0.0001, "0.0001"},
                    DoubleCase{0.1, "0.1"}, DoubleCase{-2.5, "-2.5"}, DoubleCase{100.0, "100.0"},
                    DoubleCase{123.456, "123.456"}, DoubleCase{1.5e-7, "1.5e-07"},
                    DoubleCase{9007199254740992.0, "9007199254740992.0"},
                    DoubleCase{1e16, "1e+16"}, DoubleCase{1.5e300, "1.5e+300"},
                    DoubleCase{2.4, "2.4"}, DoubleCase{0.30000000000000004, "0.30000000000000004"},
                    DoubleCase{5e-324, "5e-324"},
                    DoubleCase{std::numeric_limits<double>::infinity(), "inf"},
                    DoubleCase{-std::numeric_limits<double>::infinity(), "-inf"},
                    DoubleCase{std::nan(""), "nan"}, DoubleCase{-std::nan(""), "nan"}));

struct FloatCase {
  float value;
  const char* text;
};

class FloatText : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatText, IsShortestRoundTripForFloat) {
  EXPECT_EQ(NumberText::describe(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    NumberTextTests, FloatText,
    testing::Values(FloatCase{1.0f, "1.0"}, FloatCase{0.1f, "0.1"}, FloatCase{1e-05f, "1e-05"},
                    FloatCase{1.5f, "1.5"}, FloatCase{-0.6f, "-0.6"},
                    FloatCase{16777216.0f, "16777216.0"}, FloatCase{1e8f, "1e+08"},
                    FloatCase{3.4028235e38f, "3.4028235e+38"}, FloatCase{0.2f, "0.2"},
                    FloatCase{std::nanf(""), "nan"}));

}  // namespace
}  // namespace morvane
