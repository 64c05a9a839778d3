#include <gtest/gtest.h>

#include "Platform/Text/Regex.h"
#include "Platform/Text/TextError.h"

namespace platform::text {
namespace {

std::vector<std::string> matchTexts(const Regex& regex, std::string_view text) {
  std::vector<std::string> out;
  for (const auto& match : regex.matches(text))
    out.emplace_back(text.substr(match.start(), match.end() - match.start()));
  return out;
}

using Texts = std::vector<std::string>;

TEST(RegexTest, TranslatesTheFilesDialect) {
  EXPECT_EQ(translatePattern(R"([\u0021-\u002F]\s\S\\s\Q\u\E)"),
            R"([\x{0021}-\x{002F}]\p{White_Space}\P{White_Space}\\s\Q\u\E)");
  // The byte-level splitting pattern with its look-ahead and property classes.
  const Regex byteLevel(
      R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)");
  EXPECT_EQ(matchTexts(byteLevel, "Hello  world's 42!\n"),
            (Texts{"Hello", " ", " world", "'s", " 42", "!", "\n"}));
}

TEST(RegexTest, WhiteSpaceIsTheUnicodeProperty) {
  const Regex space(R"(\s)");
  EXPECT_EQ(matchTexts(space, "a\u3000b\u0085c\u200Bd"), (Texts{"\u3000", "\u0085"}));
}

TEST(RegexTest, DotStopsAtEveryLineTerminator) {
  const Regex dot(".+");
  EXPECT_EQ(matchTexts(dot, "ab\u2028cd\u0085e\rf"), (Texts{"ab", "cd", "e", "f"}));
}

TEST(RegexTest, EmptyMatchesAdvanceOneScalar) {
  const Regex empty("x*");
  const auto found = empty.matches("\xC3\xA9x");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].start(), 0u);
  EXPECT_EQ(found[1].start(), 2u);
  EXPECT_EQ(found[1].end(), 3u);
  EXPECT_EQ(found[2].start(), 3u);
}

TEST(RegexTest, ReplaceExpandsGroupTemplates) {
  EXPECT_EQ(Regex("(a)").replaceAll("aba", "[$1]"), "[a]b[a]");
  EXPECT_EQ(Regex(R"(\s(\.|n't))").replaceAll("do n't .", "$1"), "don't.");
  EXPECT_EQ(Regex("b").replaceAll("abc", R"(\$1$0)"), "a$1bc");
}

TEST(RegexTest, LastParticipatingGroup) {
  const Regex alternatives(R"(\s*(<a>)|(<b>)\s*)");
  const auto found = alternatives.matches("x <a><b> y");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].lastParticipatingGroup(), 1u);
  EXPECT_EQ(found[1].lastParticipatingGroup(), 2u);
}

TEST(RegexTest, EscapedLiteralsMatchThemselves) {
  const std::string literal = "<|a.b*|> (x) \\ $ ^ [y]";
  const Regex regex(Regex::escape(literal));
  EXPECT_EQ(matchTexts(regex, "--" + literal + "--"), Texts{literal});
}

TEST(RegexTest, ErrorsAreReported) {
  try {
    Regex bad("(unclosed");
    FAIL() << "compiled";
  } catch (const TextError& error) {
    EXPECT_EQ(error.errorCase(), TextError::Case::invalidPattern);
  }
  const Regex any(".");
  EXPECT_THROW(any.matches("a\xFF"), TextError);
}

}  // namespace
}  // namespace platform::text
