// Normalizers, pre-tokenizers, post-processors and decoders, each built from its JSON form.
#include <gtest/gtest.h>

#include "MorvaneCore/Tokenizers/AddedTokenSet.h"
#include "MorvaneCore/Tokenizers/Decoders/DecoderFactory.h"
#include "MorvaneCore/Tokenizers/Normalizers/NormalizerFactory.h"
#include "MorvaneCore/Tokenizers/PostProcessors/PostProcessorFactory.h"
#include "MorvaneCore/Tokenizers/PreTokenizers/PreTokenizerFactory.h"
#include "MorvaneCore/Tokenizers/TokenizerError.h"
#include "TokenizerTestSupport.h"

namespace morvane {
namespace {

using Texts = std::vector<std::string>;
using testing::json;

// Turns the case name into the std::string that gtest wants from a name generator.
std::string caseName(const char* name) {
  return name;
}

// ---- normalizers

struct NormalizerCase {
  // Also becomes the test's name through caseName, so it must be unique within the suite and a
  // valid identifier.
  const char* name;
  const char* config;
  std::string input;
  std::string expected;
};

class NormalizerTest : public ::testing::TestWithParam<NormalizerCase> {};

TEST_P(NormalizerTest, Normalizes) {
  const auto normalizer = NormalizerFactory::fromConfig(json(GetParam().config));
  // The factory returns null for a config without a string type, as NoTypeBuildsNothing shows, so
  // this check guards the call below.
  ASSERT_NE(normalizer, nullptr);
  EXPECT_EQ(normalizer->normalize(GetParam().input), GetParam().expected);
}

// Bert lowercases and strips accents unless lowercase is false. It turns tabs, and CR and LF each,
// into a space and puts a space on each side of every CJK ideograph. It lowers capital sigma to σ
// even at a word's end and leaves a Hangul syllable as its jamo. Precompiled turns CR LF into a
// single space, zero-width space into a space and fullwidth letters into ASCII, and shrinks a run
// of fullwidth tildes to one, which is dropped at the start. Strip trims both ends by default, and
// Replace without content changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizerTest,
    ::testing::Values(
        NormalizerCase{"BertDefaults", R"({"type":"BertNormalizer"})", "H\u00E9llo\tWORLD",
                       "hello world"},
        NormalizerCase{"BertKeepsCaseAndAccents", R"({"type":"Bert","lowercase":false})",
                       "H\u00E9llo", "H\u00E9llo"},
        NormalizerCase{"BertChinese", R"({"type":"Bert"})", "\u4E2D\u6587ab", " \u4E2D  \u6587 ab"},
        // Cleaning drops NUL, U+FFFD, controls (also U+0085, which is white space as well), format
        // and private-use characters; other white space becomes a space.
        NormalizerCase{
            "BertDropsControlFormatAndPrivateUse", R"({"type":"Bert","lowercase":false})",
            std::string("a\u200Bb\u0007c\uE000d\u0085e\u00AD") + '\0' + "f\uFFFDg\u000Bh\u3000i",
            "abcdefgh i"},
        // Characters newer than the files' Unicode tables are not format characters or marks.
        NormalizerCase{"BertKeepsLaterCharacters", R"({"type":"Bert"})",
                       "a\u089Cb \u0915\uA8FF \u0915\u0941", "a\u089Cb \u0915\uA8FF \u0915"},
        // The files' tables are Unicode 8.0: marks added since stay, and characters whose category
        // changed since are classed as they were then.
        NormalizerCase{"BertStripsMarksOfItsTables", R"({"type":"Bert"})",
                       "a\U0001E945b x\u1734y \u1886 \uA9BD \U000111C9",
                       "a\U0001E945b xy \u1886 \uA9BD \U000111C9"},
        NormalizerCase{"BertLowerCasesWithoutContext", R"({"type":"Bert"})", "\u039F\u03A3 \u03A3",
                       "\u03BF\u03C3 \u03C3"},
        NormalizerCase{"BertLeavesHangulDecomposed", R"({"type":"Bert"})", "\uC5F0",
                       "\u110B\u1167\u11AB"},
        NormalizerCase{"LowercaseWithoutContext", R"({"type":"Lowercase"})", "\u039F\u03A3",
                       "\u03BF\u03C3"},
        NormalizerCase{"BertCarriageReturnAndLineFeedAreASpaceEach",
                       R"({"type":"Bert","lowercase":false})", "a\r\nb", "a  b"},
        NormalizerCase{"StripAccentsIsNfkc", R"({"type":"StripAccents"})", "e\u0301\uFB01",
                       "\u00E9fi"},
        NormalizerCase{"PrecompiledZeroWidthSpace", R"({"type":"Precompiled"})", "a\u200Bb", "a b"},
        NormalizerCase{"PrecompiledDropsBell", R"({"type":"Precompiled"})", "a\u0007b", "ab"},
        NormalizerCase{"PrecompiledFullwidth", R"({"type":"Precompiled"})", "\uFF21\uFF22", "AB"},
        NormalizerCase{"PrecompiledKeepsTilde", R"({"type":"Precompiled"})", "a\uFF5Eb",
                       "a\uFF5Eb"},
        NormalizerCase{"PrecompiledCollapsesTildes", R"({"type":"Precompiled"})", "a\uFF5E\uFF5Eb",
                       "a\uFF5Eb"},
        NormalizerCase{"PrecompiledLeadingTilde", R"({"type":"Precompiled"})", "\uFF5Ea", "a"},
        // A short cluster is replaced whole by the form of its shortest beginning that the files'
        // character map holds: one character, or one character's decomposition with each scalar
        // in any form whose NFKD it is. The marks after that beginning are lost.
        NormalizerCase{"PrecompiledComposesDecomposition", R"({"type":"Precompiled"})",
                       "a\u0301 a\u0341", "\u00E1 \u00E1"},
        NormalizerCase{"PrecompiledDropsMarksAfterShortestBeginning", R"({"type":"Precompiled"})",
                       "u\u0308\u0301 e\u0302\u0301 e\u0301\u0301 \uFF41\u0301",
                       "\u00FC \u00EA \u00E9 a"},
        NormalizerCase{"PrecompiledKeepsMarkAfterComposedLetter", R"({"type":"Precompiled"})",
                       "\u00FC\u0301 x\u0323\u0302", "\u00FC\u0301 x\u0323\u0302"},
        // Clusters of six bytes or more are mapped scalar by scalar, and no cluster joins the next.
        NormalizerCase{"PrecompiledLongClusterScalarByScalar", R"({"type":"Precompiled"})",
                       "\u03B1\u0313\u0301 \u1100\u1161", "\u03B1\u0313\u0301 \u1100\u1161"},
        NormalizerCase{"PrecompiledClustersOnTheirOwn", R"({"type":"Precompiled"})", "\u3131\u314F",
                       "\u1100\u1161"},
        NormalizerCase{"PrecompiledCarriageReturnLineFeedIsOneSpace", R"({"type":"Precompiled"})",
                       "a\r\nb", "a b"},
        // Characters assigned after Unicode 8.0 stay as they are.
        NormalizerCase{"PrecompiledKeepsLaterCharacters", R"({"type":"Precompiled"})",
                       "\u2460\U0001F23B\u32FF\U0001FBF1 \U0001E030\u0306",
                       "1\U0001F23B\u32FF\U0001FBF1 \U0001E030\u0306"},
        NormalizerCase{"Strip", R"({"type":"Strip"})", " \na b \t", "a b"},
        NormalizerCase{"StripLeftOnly", R"({"type":"Strip","strip_right":false})", " \na b \t",
                       "a b \t"},
        NormalizerCase{"PrependToEmpty", R"({"type":"Prepend","prepend":"\u2581"})", "", "\u2581"},
        NormalizerCase{"ReplaceString",
                       R"({"type":"Replace","pattern":{"String":" "},"content":"\u2581"})", "a b c",
                       "a\u2581b\u2581c"},
        NormalizerCase{"ReplaceRegex",
                       R"j({"type":"Replace","pattern":{"Regex":"(a)"},"content":"[$1]"})j", "aba",
                       "[a]b[a]"},
        NormalizerCase{"ReplaceWithoutContent", R"({"type":"Replace","pattern":{"String":"a"}})",
                       "aba", "aba"},
        NormalizerCase{"SequenceInOrder",
                       R"({"type":"Sequence","normalizers":[{"type":"NFD"},{"type":"Lowercase"}]})",
                       "\u00C9", "e\u0301"},
        NormalizerCase{"Nfkd", R"({"type":"NFKD"})", "\u00BD", "1\u20442"}),
    [](const auto& info) { return caseName(info.param.name); });

// ---- pre-tokenizers

struct PreTokenizerCase {
  const char* name;
  const char* config;
  std::string input;
  // Whether the input is treated as the first section; the Metaspace "first" scheme adds its mark
  // only then.
  bool firstSection;
  // The pieces in order; an empty list means no pieces at all, not one empty piece.
  Texts expected;
};

class PreTokenizerTest : public ::testing::TestWithParam<PreTokenizerCase> {};

// Pieces are compared as a whole list, so empty pieces count. ByteLevel gives no pieces for empty
// input, but one empty piece when use_regex is false.
TEST_P(PreTokenizerTest, CutsIntoPieces) {
  const auto preTokenizer = PreTokenizerFactory::fromConfig(json(GetParam().config));
  ASSERT_NE(preTokenizer, nullptr);
  // Only firstSection is ever set here; an empty option set stands for a later section.
  const PreTokenizerOptions options = GetParam().firstSection
                                          ? PreTokenizerOptions{PreTokenizerOption::firstSection}
                                          : PreTokenizerOptions{};
  EXPECT_EQ(preTokenizer->preTokenize(GetParam().input, options), GetParam().expected);
}

// With the "first" scheme, Metaspace puts ▁ before the first piece only in a first section.
// "never" adds no mark there but still replaces inner spaces, and an unknown scheme such as "x"
// adds the mark even in a later section.
const char* const metaspaceFirst =
    R"({"type":"Metaspace","replacement":"\u2581","add_prefix_space":true,"prepend_scheme":"first"})";

// ByteLevel writes each UTF-8 byte as one symbol, so é becomes two symbols and a space becomes
// U+0120 joined to the next word. With add_prefix_space, every piece gets that mark, punctuation
// included. Whitespace and Bert drop white space, and Bert also counts no-break space and
// paragraph separators. Bert isolates each punctuation mark, while Punctuation splits only around
// runs, keeping "a b" whole. A plain Split pattern becomes its own piece, or is dropped with
// invert, which a regex pattern ignores. Empty regex matches split between characters, and
// Sequence skips an entry without a type.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreTokenizerTest,
    ::testing::Values(
        PreTokenizerCase{
            "ByteLevel", R"({"type":"ByteLevel"})", "Hello world", true, {"Hello", "\u0120world"}},
        PreTokenizerCase{"ByteLevelPrefixesEveryPiece",
                         R"({"type":"ByteLevel","add_prefix_space":true})",
                         "Hello,world",
                         true,
                         {"\u0120Hello", "\u0120,", "\u0120world"}},
        PreTokenizerCase{"ByteLevelEmpty", R"({"type":"ByteLevel"})", "", true, {}},
        PreTokenizerCase{
            "ByteLevelNoRegexEmpty", R"({"type":"ByteLevel","use_regex":false})", "", true, {""}},
        PreTokenizerCase{
            "ByteLevelTwoBytes", R"({"type":"ByteLevel"})", "\u00E9", true, {"\u00C3\u00A9"}},
        PreTokenizerCase{"Whitespace", R"({"type":"Whitespace"})", "  a  b ", true, {"a", "b"}},
        PreTokenizerCase{
            "Bert", R"({"type":"BertPreTokenizer"})", "Hi, you!", true, {"Hi", ",", "you", "!"}},
        PreTokenizerCase{"BertSplitsAtEveryWhiteSpace",
                         R"({"type":"BertPreTokenizer"})",
                         "a\u3001b\u2029c\u00A0d",
                         true,
                         {"a", "\u3001", "b", "c", "d"}},
        // Punctuation added after the files' Unicode tables does not split.
        PreTokenizerCase{"BertLaterPunctuation",
                         R"({"type":"BertPreTokenizer"})",
                         "word\u2E49ends \u2E55x\u2E56",
                         true,
                         {"word\u2E49ends", "\u2E55x\u2E56"}},
        // Punctuation as the files' Unicode 8.0 tables class it.
        PreTokenizerCase{
            "BertPunctuationOfItsTables",
            R"({"type":"BertPreTokenizer"})",
            "a\u2E42b c\u2E44d e\u166Df g\U000111C9h",
            true,
            {"a", "\u2E42", "b", "c\u2E44d", "e", "\u166D", "f", "g", "\U000111C9", "h"}},
        PreTokenizerCase{
            "Punctuation", R"({"type":"Punctuation"})", "a b,.c", true, {"a b", ",.", "c"}},
        PreTokenizerCase{"PunctuationLaterCharacters",
                         R"({"type":"Punctuation"})",
                         "a\u2E49b\u3001",
                         true,
                         {"a\u2E49b", "\u3001"}},
        PreTokenizerCase{"Digits", R"({"type":"Digits"})", "abc123", true, {"abc", "123"}},
        PreTokenizerCase{"DigitsIndividual",
                         R"({"type":"Digits","individual_digits":true})",
                         "abc123",
                         true,
                         {"abc", "1", "2", "3"}},
        PreTokenizerCase{"SplitPlain",
                         R"({"type":"Split","pattern":{"String":"-"}})",
                         "a--b",
                         true,
                         {"a", "-", "-", "b"}},
        PreTokenizerCase{"SplitPlainInverted",
                         R"({"type":"Split","pattern":{"String":"-"},"invert":true})",
                         "a-b",
                         true,
                         {"a", "b"}},
        PreTokenizerCase{"SplitRegexIgnoresInvert",
                         R"({"type":"Split","pattern":{"Regex":"-"},"invert":true})",
                         "a-b",
                         true,
                         {"a", "-", "b"}},
        PreTokenizerCase{"SplitEmptyMatchesTerminate",
                         R"({"type":"Split","pattern":{"Regex":"x*"}})",
                         "ab",
                         true,
                         {"a", "b"}},
        PreTokenizerCase{"MetaspaceFirstSection",
                         metaspaceFirst,
                         "Hey friend",
                         true,
                         {"\u2581Hey", "\u2581friend"}},
        PreTokenizerCase{
            "MetaspaceLaterSection", metaspaceFirst, "Hey friend", false, {"Hey", "\u2581friend"}},
        PreTokenizerCase{
            "MetaspaceNever",
            R"({"type":"Metaspace","replacement":"\u2581","add_prefix_space":true,"prepend_scheme":"never"})",
            "Hey friend",
            true,
            {"Hey", "\u2581friend"}},
        PreTokenizerCase{
            "MetaspaceUnknownSchemeIsAlways",
            R"({"type":"Metaspace","replacement":"\u2581","add_prefix_space":true,"prepend_scheme":"x"})",
            "Hey",
            false,
            {"\u2581Hey"}},
        // A replacement that is a regular-expression metacharacter is taken literally.
        PreTokenizerCase{"MetaspaceReplacementIsLiteral",
                         R"({"type":"Metaspace","replacement":"."})",
                         "a b.c",
                         true,
                         {"a", ".b", ".c"}},
        PreTokenizerCase{
            "SequenceEmpty", R"({"type":"Sequence","pretokenizers":[]})", "a b", true, {"a b"}},
        PreTokenizerCase{
            "SequenceChains",
            R"({"type":"Sequence","pretokenizers":[{"type":"Whitespace"},{"type":"Digits"},{"no":"type"}]})",
            "ab12 c",
            true,
            {"ab", "12", "c"}}),
    [](const auto& info) { return caseName(info.param.name); });

// ---- post-processors

struct PostProcessorCase {
  const char* name;
  const char* config;
  Texts tokens;
  // The second sequence of a pair. Absent means a single input, while an empty pair is given as
  // Texts{}.
  std::optional<Texts> pair;
  // When false, Template and Bert return the tokens as given, while Roberta adds its tokens
  // anyway.
  bool addSpecialTokens;
  Texts expected;
};

class PostProcessorTest : public ::testing::TestWithParam<PostProcessorCase> {};

TEST_P(PostProcessorTest, PlacesSpecialTokens) {
  const auto processor = PostProcessorFactory::fromConfig(json(GetParam().config));
  ASSERT_NE(processor, nullptr);
  const auto& pair = GetParam().pair;
  // postProcess takes the pair by pointer, null when there is none.
  EXPECT_EQ(processor->postProcess(GetParam().tokens, pair ? &*pair : nullptr,
                                   GetParam().addSpecialTokens),
            GetParam().expected);
}

// single wraps A in <s> and </s>, while pair puts | between A and B and adds nothing at the ends.
// Only token text comes out, so type_id never shows.
const char* const templateConfig = R"({"type":"TemplateProcessing",
  "single":[{"SpecialToken":{"id":"<s>","type_id":0}},{"Sequence":{"id":"A","type_id":0}},{"SpecialToken":{"id":"</s>"}}],
  "pair":[{"Sequence":{"id":"A"}},{"SpecialToken":{"id":"|"}},{"Sequence":{"id":"B"}}]})";
// sep and cls are each a [token, id] array; the tests see only the token.
const char* const bertConfig =
    R"({"type":"BertProcessing","sep":["[SEP]",102],"cls":["[CLS]",101]})";
const char* const robertaConfig =
    R"({"type":"RobertaProcessing","sep":["</s>",2],"cls":["<s>",0]})";

// A template that names no Sequence drops the input, and a single template that names B still
// gives only A. Bert appends b and [SEP] for a pair but treats an empty pair as no pair. Roberta
// trims each token to at most one space on each side. When add_prefix_space is false it strips
// spaces fully, though a newline stays, and it puts two </s> between the parts of a pair. In a
// Sequence the pair goes to the first processor only, and "b" never reaches the output.
INSTANTIATE_TEST_SUITE_P(
    Cases, PostProcessorTest,
    ::testing::Values(
        PostProcessorCase{"TemplateSingle",
                          templateConfig,
                          {"a", "b"},
                          std::nullopt,
                          true,
                          {"<s>", "a", "b", "</s>"}},
        PostProcessorCase{
            "TemplateWithoutSpecial", templateConfig, {"a", "b"}, std::nullopt, false, {"a", "b"}},
        PostProcessorCase{"TemplatePair", templateConfig, {"a"}, Texts{"b"}, true, {"a", "|", "b"}},
        PostProcessorCase{
            "TemplateWithoutSequenceDropsInput",
            R"({"type":"TemplateProcessing","single":[{"SpecialToken":{"id":"x"}}],"pair":[]})",
            {"a"},
            std::nullopt,
            true,
            {"x"}},
        PostProcessorCase{
            "TemplateSingleNamingB",
            R"({"type":"TemplateProcessing","single":[{"Sequence":{"id":"B"}},{"Sequence":{"id":"A"}}],"pair":[]})",
            {"a"},
            std::nullopt,
            true,
            {"a"}},
        PostProcessorCase{"Bert", bertConfig, {"a"}, std::nullopt, true, {"[CLS]", "a", "[SEP]"}},
        PostProcessorCase{
            "BertPair", bertConfig, {"a"}, Texts{"b"}, true, {"[CLS]", "a", "[SEP]", "b", "[SEP]"}},
        PostProcessorCase{
            "BertEmptyPair", bertConfig, {"a"}, Texts{}, true, {"[CLS]", "a", "[SEP]"}},
        PostProcessorCase{"BertWithoutSpecial", bertConfig, {"a"}, Texts{"b"}, false, {"a", "b"}},
        PostProcessorCase{"RobertaAlwaysAdds",
                          robertaConfig,
                          {"a"},
                          Texts{"b"},
                          false,
                          {"<s>", "a", "</s>", "</s>", "b", "</s>"}},
        PostProcessorCase{"RobertaTrimsToOneSpace",
                          robertaConfig,
                          {"  Hi  ", " Hi"},
                          std::nullopt,
                          true,
                          {"<s>", " Hi ", " Hi", "</s>"}},
        PostProcessorCase{
            "RobertaWithoutPrefixSpace",
            R"({"type":"RobertaProcessing","sep":["</s>",2],"cls":["<s>",0],"add_prefix_space":false})",
            {"  Hi  ", "a\n"},
            std::nullopt,
            true,
            {"<s>", "Hi", "a\n", "</s>"}},
        PostProcessorCase{
            "SequencePassesPairToFirstOnly",
            R"({"type":"Sequence","processors":[{"type":"ByteLevel"},{"type":"TemplateProcessing",
                            "single":[{"Sequence":{"id":"A"}},{"SpecialToken":{"id":"!"}}],"pair":[]}]})",
            {"a"},
            Texts{"b"},
            true,
            {"a", "!"}}),
    [](const auto& info) { return caseName(info.param.name); });

// ---- decoders

struct DecoderCase {
  const char* name;
  const char* config;
  Texts tokens;
  // The decoded strings; some decoders join tokens, so this list can be shorter than tokens.
  Texts expected;
};

// Strip removes up to start copies of content at the front and up to stop copies at the back,
// counting whole characters. For example, "__a__" with start 5 and stop 1 loses both leading
// underscores and one trailing one, giving "a_". A space that carries a combining mark is not a
// space, and content matches canonically equivalent spellings. Fuse of no tokens gives one empty
// string.
class DecoderTest : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(DecoderTest, Decodes) {
  // Marks <|endoftext|> as an added token, so ByteLevel passes it through instead of reading it as
  // bytes.
  AddedTokenSet added;
  added.insert("<|endoftext|>");
  // The decoder factory takes the added-token set by pointer; the error cases below pass null.
  const auto decoder = DecoderFactory::fromConfig(json(GetParam().config), &added);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->decode(GetParam().tokens), GetParam().expected);
}

// ByteLevel joins the bytes of neighbouring tokens into one string, keeps an added token as its
// own string, and turns an incomplete UTF-8 sequence into U+FFFD. Inside a Sequence it has no
// added tokens, so everything joins. ByteFallback joins <0xHH> tokens into their UTF-8 text and
// leaves malformed ones alone. WordPiece removes the prefix from continuations and puts a space
// before every later token that is not one; with cleanup it drops that space before punctuation.
// Metaspace drops the first token's leading mark only with add_prefix_space, and without a
// replacement it turns "_" into spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecoderTest,
    ::testing::Values(
        DecoderCase{"ByteLevelKeepsAddedTokens",
                    R"({"type":"ByteLevel"})",
                    {"\u0120Hello", "<|endoftext|>", "\u0120world"},
                    {" Hello", "<|endoftext|>", " world"}},
        DecoderCase{
            "ByteLevelJoinsBytes", R"({"type":"ByteLevel"})", {"\u00C3", "\u00A9"}, {"\u00E9"}},
        DecoderCase{
            "ByteLevelIncompleteSequence", R"({"type":"ByteLevel"})", {"\u00C3"}, {"\uFFFD"}},
        // Each maximal ill-formed subpart is one replacement character: F0 9F 99 then "a".
        DecoderCase{"ByteLevelTruncatedFourBytes",
                    R"({"type":"ByteLevel"})",
                    {"\u00F0\u0141\u013B", "a"},
                    {"\uFFFDa"}},
        DecoderCase{"ByteLevelInSequenceHasNoAddedTokens",
                    R"({"type":"Sequence","decoders":[{"type":"ByteLevel"}]})",
                    {"<|endoftext|>", "\u0120a"},
                    {"<|endoftext|> a"}},
        DecoderCase{"ByteFallback",
                    R"({"type":"ByteFallback"})",
                    {"<0xE2>", "<0x96>", "<0x81>", "a"},
                    {"\u2581", "a"}},
        DecoderCase{"ByteFallbackAtEnd", R"({"type":"ByteFallback"})", {"a", "<0x41>"}, {"a", "A"}},
        DecoderCase{"ByteFallbackNotBytes",
                    R"({"type":"ByteFallback"})",
                    {"<0x4>", "<0xZZ>"},
                    {"<0x4>", "<0xZZ>"}},
        DecoderCase{"WordPiece",
                    R"({"type":"WordPiece","prefix":"##"})",
                    {"un", "##aff", "##able", "x"},
                    {"un", "aff", "able", " x"}},
        DecoderCase{"WordPieceCleanup",
                    R"({"type":"WordPiece","prefix":"##","cleanup":true})",
                    {"I", "do", "not", "."},
                    {"I", " do", " not", "."}},
        DecoderCase{"WordPieceEmpty", R"({"type":"WordPiece","prefix":"##"})", {}, {}},
        DecoderCase{"Metaspace",
                    R"({"type":"Metaspace","replacement":"\u2581","add_prefix_space":true})",
                    {"\u2581Hello", "\u2581world"},
                    {"Hello", " world"}},
        DecoderCase{"MetaspaceWithoutPrefix",
                    R"({"type":"Metaspace","replacement":"\u2581"})",
                    {"\u2581Hello", "\u2581world"},
                    {" Hello", " world"}},
        DecoderCase{"MetaspaceDefaultUnderscore", R"({"type":"Metaspace"})", {"_a_b"}, {" a b"}},
        DecoderCase{
            "Strip", R"({"type":"Strip","content":" ","start":1,"stop":0})", {"  a "}, {" a "}},
        DecoderCase{"StripBothEnds",
                    R"({"type":"Strip","content":"_","start":5,"stop":1})",
                    {"__a__", "_"},
                    {"a_", ""}},
        // A space that carries a combining mark is another character, and equivalent spellings
        // match.
        DecoderCase{"StripWholeCharacters",
                    R"({"type":"Strip","content":" ","start":1,"stop":1})",
                    {" \u0301a \u0301"},
                    {" \u0301a \u0301"}},
        DecoderCase{"StripCanonicallyEquivalent",
                    R"({"type":"Strip","content":"\u00E9","start":1,"stop":0})",
                    {"e\u0301x"},
                    {"x"}},
        DecoderCase{"FuseEmpty", R"({"type":"Fuse"})", {}, {""}},
        DecoderCase{"Replace",
                    R"({"type":"Replace","pattern":{"String":"\u2581"},"content":" "})",
                    {"\u2581a\u2581b"},
                    {" a b"}}),
    [](const auto& info) { return caseName(info.param.name); });

// ---- configuration errors and absent components

struct ErrorCase {
  const char* name;
  // Calls one factory with the parsed config and discards the result; only a thrown TokenizerError
  // counts.
  std::function<void(const Config&)> build;
  const char* config;
  // The whole what() text, compared exactly.
  std::string message;
};

class ComponentErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ComponentErrorTest, FailsWithItsMessage) {
  try {
    // A build that returns instead of throwing fails at the next line. An exception other than
    // TokenizerError escapes the test and fails it too.
    GetParam().build(json(GetParam().config));
    FAIL() << "built";
  } catch (const TokenizerError& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().message);
  }
}

// One adapter per factory, so every case shares a single signature; the decoder gets no
// added-token set.
const auto normalizer = [](const Config& c) { NormalizerFactory::fromConfig(c); };
const auto preTokenizer = [](const Config& c) { PreTokenizerFactory::fromConfig(c); };
const auto postProcessor = [](const Config& c) { PostProcessorFactory::fromConfig(c); };
const auto decoder = [](const Config& c) { DecoderFactory::fromConfig(c, nullptr); };

// An unknown type, even the empty string, is named in the message. Each of the following also
// fails: a Sequence without its list, a regex that does not compile, a template missing single or
// pair, and a sep given as a plain string instead of a [token, id] array. So do a Roberta config
// without cls, a WordPiece config without prefix and a Strip config without stop.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComponentErrorTest,
    ::testing::Values(
        ErrorCase{"NormalizerType", normalizer, R"({"type":"Foo"})",
                  "Unsupported Normalizer type: Foo"},
        ErrorCase{"NormalizerEmptyType", normalizer, R"({"type":""})",
                  "Unsupported Normalizer type: "},
        ErrorCase{"NormalizerSequence", normalizer, R"({"type":"Sequence"})",
                  "No normalizers in Sequence"},
        ErrorCase{"ReplaceRegex", normalizer,
                  R"({"type":"Replace","pattern":{"Regex":"("},"content":""})",
                  "Cannot build regexp from ("},
        ErrorCase{"PreTokenizerType", preTokenizer, R"({"type":"Foo"})",
                  "Unsupported PreTokenizer type: Foo"},
        ErrorCase{"PreTokenizerSequence", preTokenizer, R"({"type":"Sequence"})",
                  "No pretokenizers in Sequence"},
        ErrorCase{"PostProcessorType", postProcessor, R"({"type":"Foo"})",
                  "Unsupported PostProcessor type: Foo"},
        ErrorCase{"TemplateSingle", postProcessor, R"({"type":"TemplateProcessing","pair":[]})",
                  "Missing `single` processor configuration"},
        ErrorCase{"TemplatePair", postProcessor, R"({"type":"TemplateProcessing","single":[]})",
                  "Missing `pair` processor configuration"},
        ErrorCase{"SepAsPlainString", postProcessor,
                  R"({"type":"BertProcessing","sep":"</s>","cls":["<s>",0]})",
                  "Missing `sep` processor configuration"},
        ErrorCase{"RobertaCls", postProcessor, R"({"type":"RobertaProcessing","sep":["</s>",2]})",
                  "Missing `cls` processor configuration"},
        ErrorCase{"ProcessorSequence", postProcessor, R"({"type":"Sequence"})",
                  "Missing `processors` configuration"},
        ErrorCase{"DecoderType", decoder, R"({"type":"Foo"})", "Unsupported Decoder type: Foo"},
        ErrorCase{"DecoderSequence", decoder, R"({"type":"Sequence"})", "No decoders in Sequence"},
        ErrorCase{"WordPiecePrefix", decoder, R"({"type":"WordPiece"})",
                  "Missing `prefix` configuration for WordPieceDecoder."},
        ErrorCase{"StripStop", decoder, R"({"type":"Strip","content":" ","start":1})",
                  "Incorrect StripDecoder configuration: can't parse `stop`."}),
    [](const auto& info) { return caseName(info.param.name); });

// A null config, a config with no type key, or one whose type is not a string makes every factory
// return null rather than throw, unlike an unknown type name.
TEST(ComponentFactoryTest, NoTypeBuildsNothing) {
  for (const char* config : {"null", R"({"kind":"ByteLevel"})", R"({"type":3})"}) {
    EXPECT_EQ(NormalizerFactory::fromConfig(json(config)), nullptr);
    EXPECT_EQ(PreTokenizerFactory::fromConfig(json(config)), nullptr);
    EXPECT_EQ(PostProcessorFactory::fromConfig(json(config)), nullptr);
    EXPECT_EQ(DecoderFactory::fromConfig(json(config), nullptr), nullptr);
  }
}

}  // namespace
}  // namespace morvane
