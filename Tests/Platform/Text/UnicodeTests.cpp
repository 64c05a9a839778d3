#include <gtest/gtest.h>

#include "Platform/Text/Graphemes.h"
#include "Platform/Text/Unicode.h"

namespace platform::text {
namespace {

TEST(UnicodeTest, NormalizationForms) {
  EXPECT_EQ(normalize("e\xCC\x81", NormalizationForm::nfc), "\xC3\xA9");
  EXPECT_EQ(normalize("\xC3\xA9", NormalizationForm::nfd), "e\xCC\x81");
  EXPECT_EQ(normalize("\xEF\xAC\x81", NormalizationForm::nfkc), "fi");
  EXPECT_EQ(normalize("\xEF\xBC\xA1", NormalizationForm::nfkd), "A");
  EXPECT_FALSE(isNormalized("e\xCC\x81", NormalizationForm::nfc));
  EXPECT_TRUE(isNormalized("\xC3\xA9", NormalizationForm::nfc));
}

TEST(UnicodeTest, NormalizationBoundaries) {
  EXPECT_TRUE(hasNormalizationBoundaryBefore(U'a', NormalizationForm::nfkc));
  EXPECT_FALSE(hasNormalizationBoundaryBefore(U'\u0301', NormalizationForm::nfc));
  // A compatibility vowel jamo joins the consonant before it only under NFKC.
  EXPECT_TRUE(hasNormalizationBoundaryBefore(U'\u314F', NormalizationForm::nfc));
  EXPECT_FALSE(hasNormalizationBoundaryBefore(U'\u314F', NormalizationForm::nfkc));
}

TEST(UnicodeTest, LowerCasingIsFullAndLocaleFree) {
  EXPECT_EQ(toLower("WORLD \xC3\x89"), "world \xC3\xA9");
  // Capital I with dot above lower-cases to i plus a combining dot outside Turkish.
  EXPECT_EQ(toLower("\xC4\xB0"), "i\xCC\x87");
}

TEST(UnicodeTest, LowerCasingIgnoresContext) {
  // Capital sigma at the end of a word, alone, and inside one: always the small sigma.
  EXPECT_EQ(toLower("\xCE\x9F\xCE\xA3 \xCE\xA3 \xCE\xA3\xCE\x91\xCE\xA3"),
            "\xCE\xBF\xCF\x83 \xCF\x83 \xCF\x83\xCE\xB1\xCF\x83");
  // A final sigma already in the text stays one.
  EXPECT_EQ(toLower("\xCE\xBF\xCF\x82"), "\xCE\xBF\xCF\x82");
  EXPECT_EQ(toLower("ABC"), "abc");
}

TEST(UnicodeTest, Age) {
  EXPECT_EQ(unicodeAge(U'a'), (UnicodeVersion{1, 1}));
  EXPECT_EQ(unicodeAge(U'\u2E49'), (UnicodeVersion{10, 0}));
  EXPECT_EQ(unicodeAge(U'\u0378'), (UnicodeVersion{0, 0}));  // unassigned
  EXPECT_LT(unicodeAge(U'\u061C'), (UnicodeVersion{9, 0}));
}

TEST(UnicodeTest, Categories) {
  EXPECT_EQ(generalCategory(U'a'), GeneralCategory::letter);
  EXPECT_EQ(generalCategory(U'\u3001'), GeneralCategory::punctuation);
  EXPECT_EQ(generalCategory(U'$'), GeneralCategory::symbol);
  EXPECT_EQ(generalCategory(U'\u00A0'), GeneralCategory::spaceSeparator);
  EXPECT_TRUE(isWhiteSpace(U'\n'));
  EXPECT_TRUE(isWhiteSpace(U'\u3000'));
  EXPECT_FALSE(isWhiteSpace(U'\u200B'));
}

TEST(GraphemesTest, ClustersFollowUnicodeRules) {
  using Clusters = std::vector<std::string_view>;
  EXPECT_EQ(graphemeClusters(""), Clusters{});
  EXPECT_EQ(graphemeClusters("ab\r\n"), (Clusters{"a", "b", "\r\n"}));
  EXPECT_EQ(graphemeClusters("e\xCC\x81x"), (Clusters{"e\xCC\x81", "x"}));
  // A thumbs-up with a skin tone modifier and a Hangul syllable spelled as jamo are one character
  // each.
  EXPECT_EQ(graphemeClusters("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\xE1\x84\x80\xE1\x85\xA1"),
            (Clusters{"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "\xE1\x84\x80\xE1\x85\xA1"}));
}

}  // namespace
}  // namespace platform::text
