/*
 * Checks how Color reads hexadecimal text and writes it back. The reading cases pin down the
 * parsing rules. Hash characters at either end are ignored, blanks after them are skipped, and a
 * 0x prefix is allowed. Digits are read until the first character that is not one, and only the
 * low 24 bits are kept, with opacity always 1. The writing cases and a 256-value round trip show
 * that output is six upper-case digits with each channel truncated and held to range.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "Views/Rules/Color.h"

namespace quibrant {
namespace {

// One reading case: the input text and the expected channels, given in 0–255 and compared after
// dividing by 255.
struct HexCase {
  const char* name;
  std::string text;
  int red, green, blue;  // out of 255
};

class ColorFromHex : public testing::TestWithParam<HexCase> {};

// Each channel is checked with a double comparison against n/255. A parse that rounds differently
// from n/255.0 would fail here.
TEST_P(ColorFromHex, ReadsTheLow24BitsOfTheHexadecimalNumber) {
  const HexCase& c = GetParam();
  Color color(c.text);
  EXPECT_DOUBLE_EQ(color.red, c.red / 255.0);
  EXPECT_DOUBLE_EQ(color.green, c.green / 255.0);
  EXPECT_DOUBLE_EQ(color.blue, c.blue / 255.0);
  EXPECT_EQ(color.opacity, 1.0);
}

// Worked values: "#FFF" is the number 0xFFF, so green is 0x0F = 15 and blue is 0xFF = 255. "beige"
// reads only "be" = 190 into blue. "#12#34" stops at the inner hash, giving 0x12 in blue. The
// 18-digit case expects every low 24 bit set.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColorFromHex,
    testing::Values(HexCase{"brandRose", "#D81B60", 216, 27, 96},
                    HexCase{"withoutHash", "D81B60", 216, 27, 96},
                    HexCase{"hashesAtBothEnds", "##D81B60##", 216, 27, 96},
                    HexCase{"lowerCase", "#ff8800", 255, 136, 0},
                    HexCase{"shortFormIsANumberNotWhite", "#FFF", 0, 15, 255},
                    HexCase{"alphaByteDropped", "#80FF8800", 255, 136, 0},
                    HexCase{"colourName", "red", 0, 0, 0},
                    HexCase{"notADigitAfterHash", "#GG1234", 0, 0, 0},
                    HexCase{"empty", "", 0, 0, 0}, HexCase{"onlyHashes", "###", 0, 0, 0},
                    HexCase{"readAsFarAsDigitsGo", "beige", 0, 0, 190},
                    HexCase{"hashInsideStopsTheNumber", "#12#34", 0, 0, 0x12},
                    HexCase{"leadingSpaceSkipped", "#  \t00FF00", 0, 255, 0},
                    HexCase{"noBreakSpaceSkipped",
                            "#\xC2\xA0"
                            "0000FF",
                            0, 0, 255},
                    HexCase{"hexPrefix", "0x00FF00", 0, 255, 0},
                    HexCase{"prefixWithoutDigitsReadsZero", "0xZZ", 0, 0, 0},
                    HexCase{"tooLargeForSixtyFourBits", "#1234567890ABCDEF12", 255, 255, 255}),
    [](const testing::TestParamInfo<HexCase>& info) { return std::string(info.param.name); });

struct ToHexCase {
  const char* name;
  Color color;
  std::string text;
};

class ColorToHex : public testing::TestWithParam<ToHexCase> {};

// Truncation, not rounding: 0.5 × 255 = 127.5 gives 7F, and 0.999 × 255 = 254.745 gives FE. 1.5 is
// held to FF and −0.2 to 00.
TEST_P(ColorToHex, TruncatesEachChannelAndDropsTheOpacity) {
  EXPECT_EQ(GetParam().color.toHex(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ColorToHex,
    testing::Values(ToHexCase{"white", Color(1, 1, 1), "#FFFFFF"},
                    ToHexCase{"black", Color(0, 0, 0), "#000000"},
                    ToHexCase{"halfTruncatesDown", Color(0.5, 0.5, 0.5), "#7F7F7F"},
                    ToHexCase{"almostFullIsFE", Color(0.999, 0, 0), "#FE0000"},
                    ToHexCase{"opacityDropped", Color(1, 136 / 255.0, 0, 0.5), "#FF8800"},
                    ToHexCase{"outOfRangeHeldToRange", Color(1.5, -0.2, 0), "#FF0000"}),
    [](const testing::TestParamInfo<ToHexCase>& info) { return std::string(info.param.name); });

// The format mixes lower- and upper-case digits. For value 16 the text is "#10EF4a" (255−16 = EF,
// 0x10^0x5A = 0x4A), and it must come back as "#10EF4A".
TEST(Color, EverySixDigitTextComesBackUnchangedInUpperCase) {
  for (int value = 0; value < 256; ++value) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02X%02x", value, 255 - value, value ^ 0x5A);
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(Color(text).toHex(), upper) << text;
  }
}

// The named brand colour must equal the parsed text, write back to the same text, and have red
// exactly 216/255.
TEST(Color, BrandRoseIsD81B60) {
  EXPECT_EQ(Color::brandRose(), Color("#D81B60"));
  EXPECT_EQ(Color::brandRose().toHex(), "#D81B60");
  EXPECT_DOUBLE_EQ(Color::brandRose().red, 216 / 255.0);
}

}  // namespace
}  // namespace quibrant
