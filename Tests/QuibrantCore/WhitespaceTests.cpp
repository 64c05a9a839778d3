#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "QuibrantCore/Whitespace.h"

namespace quibrant {
namespace {

struct TrimCase {
  const char* name;
  std::string text;
  std::string trimmed;
};

void PrintTo(const TrimCase& c, std::ostream* os) {
  *os << c.name;
}

class WhitespaceTests : public testing::TestWithParam<TrimCase> {};

TEST_P(WhitespaceTests, TrimsWhitespaceAndNewlinesFromBothEnds) {
  EXPECT_EQ(trimmingWhitespaceAndNewlines(GetParam().text), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WhitespaceTests,
    testing::Values(
        TrimCase{"Empty", "", ""}, TrimCase{"SpaceAndLineFeed", " \n", ""},
        TrimCase{"AsciiControlsAndSpace", "\t\n\v\f\r ", ""},
        TrimCase{"WordBetweenSpaces", " word ", "word"},
        TrimCase{"InnerSpacesStay", "  two  words\n", "two  words"},
        // NEL, no-break space, ogham space mark, en quad to hair space, narrow no-break space,
        // medium mathematical space, ideographic space, line and paragraph separators.
        TrimCase{"UnicodeSeparatorsOnly",
                 "\u0085\u00A0\u1680\u2000\u2005\u200A\u202F\u205F\u3000\u2028\u2029", ""},
        TrimCase{"UnicodeSeparatorsAroundText", "\u3000안녕\u00A0하세요\u2029", "안녕\u00A0하세요"},
        // Zero-width space and byte-order mark are format characters, not white space.
        TrimCase{"ZeroWidthSpaceIsText", "\u200B", "\u200B"},
        TrimCase{"ByteOrderMarkIsText", " \uFEFF ", "\uFEFF"},
        TrimCase{"ZeroWidthSpaceBeforeText", "\u200Bx ", "\u200Bx"},
        // Malformed UTF-8 is text: a lone lead byte, a truncated sequence, overlong spaces.
        TrimCase{"LoneLeadByte", " \xC2 ", "\xC2"},
        TrimCase{"TruncatedSequence", " \xE3\x80", "\xE3\x80"},
        TrimCase{"OverlongTwoByteSpace", "\xC0\xA0", "\xC0\xA0"},
        TrimCase{"OverlongThreeByteSpace", "\xE0\x80\xA0 ", "\xE0\x80\xA0"},
        TrimCase{"EncodedSurrogate", "\xED\xA0\x80", "\xED\xA0\x80"},
        TrimCase{"BeyondU10FFFF", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80"}),
    [](const testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quibrant
