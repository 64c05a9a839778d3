#include "QuibrantCore/Whitespace.h"

#include <gtest/gtest.h>

#include <string>

namespace quibrant {
namespace {

struct TrimCase {
  std::string text;
  std::string trimmed;
};

class WhitespaceTests : public testing::TestWithParam<TrimCase> {};

TEST_P(WhitespaceTests, TrimsWhitespaceAndNewlinesFromBothEnds) {
  EXPECT_EQ(trimmingWhitespaceAndNewlines(GetParam().text), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WhitespaceTests,
    testing::Values(
        TrimCase{"", ""}, TrimCase{" \n", ""}, TrimCase{"\t\n\v\f\r ", ""},
        TrimCase{" word ", "word"}, TrimCase{"  two  words\n", "two  words"},
        // NEL, no-break space, ogham space mark, en quad to hair space, narrow no-break space,
        // medium mathematical space, ideographic space, line and paragraph separators.
        TrimCase{"\u0085\u00A0\u1680\u2000\u2005\u200A\u202F\u205F\u3000\u2028\u2029", ""},
        TrimCase{"\u3000안녕\u00A0하세요\u2029", "안녕\u00A0하세요"},
        // Zero-width space and byte-order mark are format characters, not white space.
        TrimCase{"\u200B", "\u200B"}, TrimCase{" \uFEFF ", "\uFEFF"},
        TrimCase{"\u200Bx ", "\u200Bx"},
        // Malformed UTF-8 is text: a lone lead byte, a truncated sequence, overlong spaces.
        TrimCase{" \xC2 ", "\xC2"}, TrimCase{" \xE3\x80", "\xE3\x80"},
        TrimCase{"\xC0\xA0", "\xC0\xA0"}, TrimCase{"\xE0\x80\xA0 ", "\xE0\x80\xA0"},
        TrimCase{"\xED\xA0\x80", "\xED\xA0\x80"}, TrimCase{"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"}));

}  // namespace
}  // namespace quibrant
