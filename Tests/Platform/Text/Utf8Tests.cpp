#include <gtest/gtest.h>

#include "Platform/Text/Utf8.h"

namespace platform::text {
namespace {

struct RepairCase {
  const char* name;
  std::string input;
  std::string expected;
};

class RepairUtf8Test : public testing::TestWithParam<RepairCase> {};

TEST_P(RepairUtf8Test, ReplacesEachMaximalSubpartOnce) {
  EXPECT_EQ(repairUtf8(GetParam().input), GetParam().expected);
}

const std::string fffd = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairUtf8Test,
    testing::Values(RepairCase{"WellFormed", "a\xC3\xA9\xF0\x9F\x99\x82",
                               "a\xC3\xA9\xF0\x9F\x99\x82"},
                    RepairCase{"TruncatedTwoByte", "\xC3", fffd},
                    // A truncated four-byte sequence is one maximal subpart, so one replacement.
                    RepairCase{"TruncatedFourByte", "\xF0\x9F\x99x", fffd + "x"},
                    RepairCase{"LoneContinuations", "\x80\x80", fffd + fffd},
                    // E0 80 is not a valid prefix: E0 alone is the subpart, then 80 and 80.
                    RepairCase{"OverlongThreeByte", "\xE0\x80\x80", fffd + fffd + fffd},
                    RepairCase{"Surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
                    RepairCase{"InvalidLead",
                               "\xFF"
                               "a",
                               fffd + "a"}),
    [](const auto& info) { return info.param.name; });

TEST(Utf8Test, FindsTheFirstIllFormedByte) {
  EXPECT_EQ(firstIllFormedOffset(""), std::nullopt);
  EXPECT_EQ(firstIllFormedOffset("a\xC3\xA9\xF0\x9F\x99\x82"), std::nullopt);
  EXPECT_EQ(firstIllFormedOffset("ab\xC3"), 2u);
  EXPECT_EQ(firstIllFormedOffset("\xC3\xA9\xED\xA0\x80"), 2u);  // an encoded surrogate
  EXPECT_EQ(firstIllFormedOffset("a\x80"), 1u);
}

TEST(Utf8Test, EncodesEveryLength) {
  EXPECT_EQ(toUtf8(U'A'), "A");
  EXPECT_EQ(toUtf8(U'\u0120'), "\xC4\xA0");
  EXPECT_EQ(toUtf8(U'\u2581'), "\xE2\x96\x81");
  EXPECT_EQ(toUtf8(U'\U0001F642'), "\xF0\x9F\x99\x82");
  EXPECT_EQ(scalarCount("a\xC3\xA9\xF0\x9F\x99\x82"), 3u);
}

}  // namespace
}  // namespace platform::text
