/*
 * Checks binary16 conversion against a table of exact bit patterns: round to nearest, ties to
 * even, overflow to infinity and the subnormal range. The table is checked from doubles and, where
 * the value is exactly a float, from floats. The other tests cover a round trip through every
 * 16-bit pattern, exact reading of subnormals, NaN that stays NaN, and Half arithmetic that rounds
 * after each operation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CaseName.h"
#include "Platform/ML/Half.h"

using platform::ml::doubleToHalfBits;
using platform::ml::floatToHalfBits;
using platform::ml::Half;
using platform::ml::halfBitsToFloat;

namespace {

struct RoundingCase {
  const char* what;
  double value;
  // The expected binary16 pattern, sign in the top bit.
  std::uint16_t bits;
};

const RoundingCase kRoundingCases[] = {
    {"zero", 0.0, 0x0000},
    {"negative zero", -0.0, 0x8000},
    {"one", 1.0, 0x3C00},
    {"largest finite", 65504.0, 0x7BFF},
    {"just below the overflow tie", 65519.99, 0x7BFF},
    {"overflow tie goes to infinity", 65520.0, 0x7C00},
    {"negative overflow", -1e6, 0xFC00},
    {"smallest normal", std::ldexp(1.0, -14), 0x0400},
    {"smallest subnormal", std::ldexp(1.0, -24), 0x0001},
    {"half the smallest subnormal ties to zero", std::ldexp(1.0, -25), 0x0000},
    {"just above half the smallest subnormal", std::ldexp(1.0, -25) * 1.0001, 0x0001},
    {"subnormal tie rounds to even", std::ldexp(3.0, -25), 0x0002},
    {"largest subnormal rounds up into the normals", std::ldexp(1.0, -14) - std::ldexp(1.0, -25),
     0x0400},
    {"tie above one rounds down to even", 1.0 + std::ldexp(1.0, -11), 0x3C00},
    {"tie above the next rounds up to even", 1.0 + 3 * std::ldexp(1.0, -11), 0x3C02},
    {"below a tie", 1.0 + std::ldexp(1.0, -11) - std::ldexp(1.0, -20), 0x3C00},
    {"above a tie", 1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -20), 0x3C01},
    {"carry into the exponent", 2.0 - std::ldexp(1.0, -12), 0x4000},
    {"negative value", -2.5, 0xC100},
    {"padding-mask value", -10000.0, 0xF0E2},
    {"infinity", std::numeric_limits<double>::infinity(), 0x7C00},
    {"negative infinity", -std::numeric_limits<double>::infinity(), 0xFC00},
};

void PrintTo(const RoundingCase& c, std::ostream* os) {
  *os << c.what;
}

class HalfRounding : public ::testing::TestWithParam<RoundingCase> {};

TEST_P(HalfRounding, FromFloatAndDouble) {
  const auto& c = GetParam();
  EXPECT_EQ(doubleToHalfBits(c.value), c.bits) << c.what;
  const float asFloat = static_cast<float>(c.value);
  // The float path is checked only when the value converts to float without loss. Otherwise the
  // float would already be rounded once, and its expected pattern could differ from the table's.
  if (static_cast<double>(asFloat) == c.value) {
    EXPECT_EQ(floatToHalfBits(asFloat), c.bits) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HalfRounding, ::testing::ValuesIn(kRoundingCases),
                         CaseNameOfWhat());

TEST(Half, DoubleRoundsOnceNotThroughFloat) {
  // Through float the tiny excess is lost and the tie goes to even; rounded directly it goes up.
  const double value = 1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40);
  EXPECT_EQ(doubleToHalfBits(value), 0x3C01);
  EXPECT_EQ(floatToHalfBits(static_cast<float>(value)), 0x3C00);
}

TEST(Half, EveryPatternSurvivesARoundTrip) {
  // bits is 32-bit so the loop can pass 0xFFFF and end. A 16-bit counter would wrap to 0 and never
  // stop.
  for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
    const float value = halfBitsToFloat(static_cast<std::uint16_t>(bits));
    const auto back = floatToHalfBits(value);
    // A NaN pattern need not keep its payload through float, so only NaN-ness and sign are
    // checked.
    if (std::isnan(value)) {
      EXPECT_TRUE(Half::fromBits(back).isNaN()) << bits;
      EXPECT_EQ(back & 0x8000u, bits & 0x8000u) << bits;
    } else {
      // ASSERT stops at the first pattern that fails, rather than reporting thousands.
      ASSERT_EQ(back, bits) << "pattern " << bits << " read as " << value;
    }
  }
}

TEST(Half, SubnormalsReadExactly) {
  // 0x0001 is the smallest subnormal, 2^-24. 0x03FF is the largest subnormal, 1023 * 2^-24. 0x8200
  // is a negative mantissa of 512 * 2^-24, that is, -2^-15.
  EXPECT_EQ(halfBitsToFloat(0x0001), std::ldexp(1.0f, -24));
  EXPECT_EQ(halfBitsToFloat(0x03FF), std::ldexp(1023.0f, -24));
  EXPECT_EQ(halfBitsToFloat(0x8200), -std::ldexp(1.0f, -15));
}

TEST(Half, NaNStaysNaN) {
  EXPECT_TRUE(Half(std::numeric_limits<float>::quiet_NaN()).isNaN());
  EXPECT_TRUE(Half(-std::numeric_limits<double>::quiet_NaN()).isNaN());
  // A signalling NaN whose payload sits only in the low bits must not turn into infinity.
  EXPECT_TRUE(Half::fromBits(floatToHalfBits(std::bit_cast<float>(0x7F800001u))).isNaN());
  // 0x7E00 has an all-ones exponent and the top mantissa bit set, a quiet NaN, and widening it to
  // float must keep it NaN.
  EXPECT_TRUE(std::isnan(float(Half::fromBits(0x7E00))));
}

TEST(Half, ArithmeticRoundsEachStep) {
  const Half one(1.0f);
  const Half ulpHalf = Half::fromBits(0x1000);  // 2^-11, half an ulp of one
  EXPECT_EQ((one + ulpHalf).bits(), 0x3C00);    // tie to even
  // Both operands are binary16 and the quotient is rounded back to binary16.
  EXPECT_EQ((Half(1.0f) / Half(3.0f)).bits(), 0x3555);
  // The largest finite value doubled cannot be held, so the product becomes infinity.
  EXPECT_EQ((Half::greatestFiniteMagnitude() * Half(2.0f)).bits(), 0x7C00);
  // Negation flips only the sign bit, turning 0x4000 into 0xC000.
  EXPECT_EQ((-Half(2.0f)).bits(), 0xC000);
}

}  // namespace
