/*
 * Pins the exact text that NumberText gives for doubles and floats and for printf-style formats.
 * describe writes the fewest digits that read back to the same value and adds ".0" to whole
 * numbers. It uses an exponent of at least two digits for very small or very large magnitudes.
 * Infinities keep their sign, while every NaN prints as "nan". formatted follows the format's
 * width and precision and keeps every digit of a long result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "MorvaneCore/NumberText.h"

namespace morvane {
namespace {

struct DoubleCase {
  const char* name;
  double value;
  const char* text;
};

class DoubleText : public testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleText, IsShortestRoundTrip) {
  EXPECT_EQ(NumberText::describe(GetParam().value), GetParam().text);
}

// Fixed notation runs from 0.0001 up to 2^53, which is printed in full; 1e-05 and 1e16 switch to
// an exponent. 0.30000000000000004 needs all seventeen digits because 0.3 is a different double,
// and -0.0 keeps its sign.
INSTANTIATE_TEST_SUITE_P(
    NumberTextTests, DoubleText,
    testing::Values(
        DoubleCase{"One", 1.0, "1.0"}, DoubleCase{"Zero", 0.0, "0.0"},
        DoubleCase{"NegativeZero", -0.0, "-0.0"}, DoubleCase{"SmallUsesExponent", 1e-05, "1e-05"},
        DoubleCase{"SmallestWithoutExponent", 0.0001, "0.0001"}, DoubleCase{"OneTenth", 0.1, "0.1"},
        DoubleCase{"Negative", -2.5, "-2.5"}, DoubleCase{"Hundred", 100.0, "100.0"},
        DoubleCase{"Fraction", 123.456, "123.456"},
        DoubleCase{"TwoDigitExponent", 1.5e-7, "1.5e-07"},
        DoubleCase{"LargestExactWhole", 9007199254740992.0, "9007199254740992.0"},
        DoubleCase{"LargeUsesExponent", 1e16, "1e+16"},
        DoubleCase{"ThreeDigitExponent", 1.5e300, "1.5e+300"},
        DoubleCase{"ShortestRoundTrip", 2.4, "2.4"},
        DoubleCase{"AllDigitsWhenNeeded", 0.30000000000000004, "0.30000000000000004"},
        DoubleCase{"Subnormal", 5e-324, "5e-324"},
        DoubleCase{"Infinity", std::numeric_limits<double>::infinity(), "inf"},
        DoubleCase{"NegativeInfinity", -std::numeric_limits<double>::infinity(), "-inf"},
        DoubleCase{"Nan", std::nan(""), "nan"}, DoubleCase{"NegativeNan", -std::nan(""), "nan"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FloatCase {
  const char* name;
  float value;
  const char* text;
};

class FloatText : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatText, IsShortestRoundTripForFloat) {
  EXPECT_EQ(NumberText::describe(GetParam().value), GetParam().text);
}

// Digits are the fewest for float precision, so 0.1f prints as 0.1. Whole floats stay in fixed
// notation up to 16777216, which is 2^24, while 16777218 already takes an exponent.
INSTANTIATE_TEST_SUITE_P(
    NumberTextTests, FloatText,
    testing::Values(FloatCase{"One", 1.0f, "1.0"}, FloatCase{"OneTenth", 0.1f, "0.1"},
                    FloatCase{"SmallUsesExponent", 1e-05f, "1e-05"},
                    FloatCase{"OneAndAHalf", 1.5f, "1.5"}, FloatCase{"Negative", -0.6f, "-0.6"},
                    FloatCase{"LargestExactWhole", 16777216.0f, "16777216.0"},
                    FloatCase{"AboveLargestExactWhole", 16777218.0f, "1.6777218e+07"},
                    FloatCase{"LargeUsesExponent", 1e8f, "1e+08"},
                    FloatCase{"Largest", 3.4028235e38f, "3.4028235e+38"},
                    FloatCase{"OneFifth", 0.2f, "0.2"}, FloatCase{"Nan", std::nanf(""), "nan"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FormattedCase {
  const char* name;
  const char* format;
  double value;
  std::string text;
};

class FormattedText : public testing::TestWithParam<FormattedCase> {};

TEST_P(FormattedText, FollowsTheFormat) {
  EXPECT_EQ(NumberText::formatted(GetParam().format, GetParam().value), GetParam().text);
}

// The sign of a NaN is dropped while the field width is still kept; negative infinity keeps its
// sign.
INSTANTIATE_TEST_SUITE_P(
    NumberTextTests, FormattedText,
    testing::Values(FormattedCase{"Padded", "%8.2f", 1500.0, " 1500.00"},
                    FormattedCase{"NoDecimals", "%6.0f", 3.0, "     3"},
                    FormattedCase{"Nan", "%5.2f", std::nan(""), "  nan"},
                    FormattedCase{"NegativeNan", "%5.2f", -std::nan(""), "  nan"},
                    FormattedCase{"Infinity", "%.2f", -std::numeric_limits<double>::infinity(),
                                  "-inf"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NumberTextTests, FormattedKeepsEveryDigitOfLargeNumbers) {
  std::string text = NumberText::formatted("%.1f", 1e300);
  EXPECT_EQ(text.size(), 303u);  // 301 digits, the point and one decimal
  // The text reads back to exactly the same double.
  EXPECT_EQ(std::stod(text), 1e300);
}

}  // namespace
}  // namespace morvane
