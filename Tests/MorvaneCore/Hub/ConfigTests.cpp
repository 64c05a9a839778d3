/*
 * Checks Config, the value tree read from JSON configuration, through its public reads. Most
 * values come from the parse helper; the number cases also build each value from nlohmann::json,
 * and both paths must agree. The suites cover member lookup, how numbers and booleans are
 * classified, loose equality, text and token reads, descriptions, uncamelCase and an encode and
 * decode round trip.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "MorvaneCore/Hub/Config.h"
#include "MorvaneCore/Hub/JSONSerialization.h"

namespace morvane {
namespace {

// Sends every JSON text through JSONSerialization::bomPreservingConfig, so these cases check the
// values that reader builds.
Config parse(std::string_view json) {
  return JSONSerialization::bomPreservingConfig(json);
}

// A camelCase name with no exact member is retried in snake_case, so addPrefixSpace finds
// add_prefix_space. When both spellings exist, fuseUnk reads 1 from the exact member, not the 0
// under fuse_unk. A missing member, or indexing into a number, yields a null Config rather than
// failing, so lookups can be chained.
TEST(ConfigTests, MemberLookupFallsBackToSnakeCaseAndPrefersTheExactKey) {
  Config config = parse(R"({"add_prefix_space": true, "model": {"unk_id": 3},
                            "fuseUnk": 1, "fuse_unk": 0})");
  EXPECT_EQ(config["addPrefixSpace"].boolean(), true);
  EXPECT_EQ(config["model"]["unkId"].integer(), 3);
  EXPECT_EQ(config["fuseUnk"].integer(), 1);
  EXPECT_TRUE(config["missing"].isNull());
  EXPECT_TRUE(config["model"]["unkId"]["deeper"].isNull());
  EXPECT_TRUE(parse("{}")["anything"].isNull());
}

// member() returns nullopt only when the receiver is not an object. An object without the key
// gives a null Config, which operator[] cannot tell apart from the first case.
TEST(ConfigTests, OptionalMemberTellsNonObjectsFromMissingMembers) {
  EXPECT_EQ(parse("[1]").member("x"), std::nullopt);
  std::optional<Config> missing = parse(R"({"a": 1})").member("x");
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->isNull());
}

// Keys are matched by their exact bytes: two keys that differ only in normalisation remain two
// members, and the second spelling finds its own value 2.
TEST(ConfigTests, KeysDifferingOnlyInNormalisationStayTwoMembers) {
  Config config = parse("{\"\xC3\xA9\": 1, \"e\xCC\x81\": 2}");
  EXPECT_EQ(config.dictionary()->size(), 2u);
  EXPECT_EQ(config["e\xCC\x81"].integer(), 2);
}

// One double holds either expectation: integers are compared after conversion to double, which is
// exact for -2^63, and floats after rounding it to float.
struct BuildCase {
  const char* name;
  const char* json;
  Config::Case kind;
  double number;  // the integer or float read back
};

class NumberBuilding : public testing::TestWithParam<BuildCase> {};

TEST_P(NumberBuilding, ClassifiesNumbers) {
  const BuildCase& c = GetParam();
  // Each case is built twice, by the reader and by the nlohmann::json constructor, and both must
  // give the same kind and value.
  for (const Config& config : {parse(c.json), Config(nlohmann::json::parse(c.json))}) {
    ASSERT_EQ(config.kind(), c.kind) << c.json;
    if (c.kind == Config::Case::integer) {
      EXPECT_EQ(static_cast<double>(*config.integer()), c.number) << c.json;
    } else {
      // The expectation is rounded to float like the stored value, so 18446744073709551615 is
      // expected as 2^64 and 1e300 as infinity, since it overflows float.
      EXPECT_EQ(*config.floating(), static_cast<float>(c.number)) << c.json;
    }
  }
}

// JSON booleans classify as the integers 1 and 0. A whole number within the signed 64-bit range,
// even written 1.0, 1e3 or -0.0, becomes an integer, with -9223372036854775808 the lowest kept.
// 1.5 and 0.1 stay floating.
INSTANTIATE_TEST_SUITE_P(
    ConfigTests, NumberBuilding,
    testing::Values(
        BuildCase{"True", "true", Config::Case::integer, 1},
        BuildCase{"False", "false", Config::Case::integer, 0},
        BuildCase{"One", "1", Config::Case::integer, 1},
        BuildCase{"OnePointZero", "1.0", Config::Case::integer, 1},
        BuildCase{"TwoPointZero", "2.0", Config::Case::integer, 2},
        BuildCase{"Exponent", "1e3", Config::Case::integer, 1000},
        BuildCase{"NegativeZero", "-0.0", Config::Case::integer, 0},
        BuildCase{"SmallestInteger", "-9223372036854775808", Config::Case::integer, -0x1.0p63},
        BuildCase{"OneAndAHalf", "1.5", Config::Case::floating, 1.5},
        BuildCase{"OneTenth", "0.1", Config::Case::floating, 0.1},
        // Whole numbers beyond the signed 64-bit range are never cast to an integer.
        BuildCase{"TwoToThe63", "9223372036854775808", Config::Case::floating, 0x1.0p63},
        BuildCase{"TwoToThe63Written", "9223372036854775808.0", Config::Case::floating, 0x1.0p63},
        BuildCase{"LargestUnsigned", "18446744073709551615", Config::Case::floating, 0x1.0p64},
        BuildCase{"BelowSmallestInteger", "-1e19", Config::Case::floating, -1e19},
        BuildCase{"BeyondFloatRange", "1e300", Config::Case::floating, INFINITY}),
    [](const auto& info) { return std::string(info.param.name); });

// preciseFloating returns the double the number was read as, even 1e300, which floating() holds
// only as infinity. For an integer-classified value it returns nullopt.
TEST(ConfigTests, FloatsKeepTheDoubleTheyWereReadAs) {
  const Config tenth = parse("-0.1");
  EXPECT_EQ(tenth.floating(), -0.1f);
  EXPECT_EQ(tenth.preciseFloating(), -0.1);
  EXPECT_EQ(parse("1e300").preciseFloating(), 1e300);
  EXPECT_EQ(parse("1").preciseFloating(), std::nullopt);
  // Values still compare by the float: these two different doubles round to the same one.
  EXPECT_EQ(parse("0.1"), parse("0.100000001"));
}

// Arrays keep mixed elements in order, including null and nested dictionaries, and description
// prints an array inside doubled brackets.
TEST(ConfigTests, BuildsContainersTextsAndNull) {
  Config config = parse(R"({"a": [1, "x", null, {"b": 2.5}]})");
  const Config::Array* elements = config["a"].array();
  ASSERT_NE(elements, nullptr);
  ASSERT_EQ(elements->size(), 4u);
  EXPECT_EQ((*elements)[1].string(), "x");
  EXPECT_TRUE((*elements)[2].isNull());
  EXPECT_EQ((*elements)[3]["b"].floating(), 2.5f);
  EXPECT_EQ(parse("[1, 2]").description(), "[[1, 2]]");
}

struct BooleanCase {
  const char* name;
  Config value;
  std::optional<bool> expected;
};

class BooleanRead : public testing::TestWithParam<BooleanCase> {};

TEST_P(BooleanRead, ReadsBooleans) {
  EXPECT_EQ(GetParam().value.boolean(), GetParam().expected);
}

// boolean() reads JSON true and false although they classify as integers, and gives false for the
// integer 2. It accepts the texts TRUE, T, t and 1 as true and False and 0 as false. Other texts,
// floats, null and arrays give nullopt.
INSTANTIATE_TEST_SUITE_P(
    ConfigTests, BooleanRead,
    testing::Values(BooleanCase{"JsonTrue", parse("true"), true},
                    BooleanCase{"JsonFalse", parse("false"), false},
                    BooleanCase{"IntegerTwo", parse("2"), false},
                    BooleanCase{"BooleanLiteral", Config(true), true},
                    BooleanCase{"TextTRUE", "TRUE", true}, BooleanCase{"TextT", "T", true},
                    BooleanCase{"Textt", "t", true}, BooleanCase{"TextOne", "1", true},
                    BooleanCase{"TextFalse", "False", false}, BooleanCase{"TextZero", "0", false},
                    BooleanCase{"TextYes", "yes", std::nullopt},
                    BooleanCase{"Floating", 1.0f, std::nullopt},
                    BooleanCase{"Null", Config(), std::nullopt},
                    BooleanCase{"Array", Config::array({1}), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct EqualityCase {
  const char* name;
  Config left;
  Config right;
  bool equal;
};

class Equality : public testing::TestWithParam<EqualityCase> {};

TEST_P(Equality, IsLooseAcrossNumbersBooleansAndTexts) {
  const EqualityCase& c = GetParam();
  EXPECT_EQ(c.left == c.right, c.equal) << c.left.description() << " vs " << c.right.description();
  EXPECT_EQ(c.right == c.left, c.equal) << c.right.description() << " vs " << c.left.description();
}

// Integers and floats compare by float, so 16777217 equals 16777216.0f. Booleans match integers
// the way boolean() reads them, so false equals 2, while the text "1" equals true but not the
// integer 1. Dictionaries compare members loosely and ignore order.
INSTANTIATE_TEST_SUITE_P(
    ConfigTests, Equality,
    testing::Values(
        EqualityCase{"ParsedOneAndOnePointZero", parse("1.0"), parse("1"), true},
        EqualityCase{"OneAndAHalfIsNotOne", parse("1.5"), 1, false},
        EqualityCase{"OneAndAHalfIsNotTwo", parse("1.5"), 2, false},
        EqualityCase{"IntegerAndFloat", 1, 1.0f, true},
        EqualityCase{"IntegerRoundedToFloat", 16777217, 16777216.0f, true},
        EqualityCase{"NanNeverEqual", NAN, NAN, false},
        EqualityCase{"TextOneAndTrue", "1", true, true}, EqualityCase{"TrueAndOne", true, 1, true},
        EqualityCase{"TextOneAndOneDiffer", "1", 1, false},
        EqualityCase{"FalseAndTwo", false, 2, true},
        EqualityCase{"FloatAndTrueDiffer", 1.0f, true, false},
        EqualityCase{"SameText", "a", "a", true},
        EqualityCase{"NormalisationVariantsDiffer", BinaryDistinctString(u"\u00E9"),
                     BinaryDistinctString(u"e\u0301"), false},
        EqualityCase{"NullAndNull", Config(), Config(), true},
        EqualityCase{"NullAndZeroDiffer", Config(), 0, false},
        EqualityCase{"DictionariesCompareMembersLoosely", parse(R"({"a": [1, 2], "b": true})"),
                     Config::dictionary({{"b", 1}, {"a", Config::array({1, 2.0})}}), true},
        EqualityCase{"DictionaryWithAnExtraMember", parse(R"({"a": 1})"),
                     parse(R"({"a": 1, "b": 2})"), false},
        EqualityCase{"ArraysOfDifferentLength", Config::array({1, 2}), Config::array({1}), false},
        EqualityCase{"SameToken", Config(Config::Token(3, "x")), Config(Config::Token(3, "x")),
                     true},
        EqualityCase{"TokenAndArrayDiffer", Config(Config::Token(3, "x")), Config::array({"x", 3}),
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

// get() keeps only the text elements of an array, dropping the 1 here, and gives nullopt for a
// value that is not an array.
TEST(ConfigTests, GetKeepsOnlyTheTextsOfAnArray) {
  EXPECT_EQ(Config::array({"a", 1, "b"}).get(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Config("a").get(), std::nullopt);
}

// token() reads an array of exactly a text then an integer, so ["<s>", 1] gives Token(1, "<s>").
// Two texts or a third element give nullopt.
TEST(ConfigTests, TokenReads) {
  EXPECT_EQ(parse(R"(["<s>", 1])").token(), Config::Token(1, "<s>"));
  EXPECT_EQ(Config(Config::Token(7, "x")).token(), Config::Token(7, "x"));
  EXPECT_EQ(parse(R"(["a", "b"])").token(), std::nullopt);
  EXPECT_EQ(parse(R"(["a", 1, 2])").token(), std::nullopt);
}

// Texts print quoted and whole floats keep a .0. Tokens print as (id, text), and dictionaries wrap
// their members in braces and brackets, with [:] when empty.
TEST(ConfigTests, Descriptions) {
  EXPECT_EQ(Config("x").description(), "\"x\"");
  EXPECT_EQ(Config(-3).description(), "-3");
  EXPECT_EQ(Config(true).description(), "true");
  EXPECT_EQ(Config(1.0f).description(), "1.0");
  EXPECT_EQ(Config(1e-5f).description(), "1e-05");
  EXPECT_EQ(Config().description(), "null");
  EXPECT_EQ(Config(Config::Token(5, "ab")).description(), "(5, ab)");
  EXPECT_EQ(Config::dictionary({{"k", "v"}}).description(), "{[k: \"v\"]}");
  EXPECT_EQ(Config::dictionary({}).description(), "{[:]}");
  EXPECT_EQ(Config::array({}).description(), "[[]]");
}

// When a dictionary literal repeats a key, the later value replaces the earlier one.
TEST(ConfigTests, DictionaryLiteralKeepsTheLaterDuplicate) {
  EXPECT_EQ(Config::dictionary({{"a", 1}, {"a", 2}})["a"].integer(), 2);
}

struct UncamelCase {
  const char* name;
  const char* text;
  const char* expected;
};

class Uncamel : public testing::TestWithParam<UncamelCase> {};

TEST_P(Uncamel, SnakeCasesMembers) {
  EXPECT_EQ(Config::uncamelCase(GetParam().text).string(), GetParam().expected);
}

// An underscore goes before a capital that follows a lower-case letter or digit, and every capital
// is lowered. A run like HTTPServer therefore merges into httpserver with no underscore, and
// non-ASCII capitals are lowered the same way.
INSTANTIATE_TEST_SUITE_P(
    ConfigTests, Uncamel,
    testing::Values(UncamelCase{"CamelCase", "modelType", "model_type"},
                    UncamelCase{"RunOfCapitals", "HTTPServer", "httpserver"},
                    UncamelCase{"AfterADigit", "a1B", "a1_b"},
                    UncamelCase{"AlreadySnakeCase", "already_snake", "already_snake"},
                    UncamelCase{"ShortMember", "unkId", "unk_id"}, UncamelCase{"Empty", "", ""},
                    // Title case (U+01C5) counts as upper case.
                    UncamelCase{"TitleCase", "x\xC7\x85y", "x_\xC7\x86y"},
                    UncamelCase{"NonAsciiCapital", "caf\xC3\x89", "caf_\xC3\xA9"}),
    [](const auto& info) { return std::string(info.param.name); });

// encode writes booleans as JSON booleans and a token as [id, text]. decode turns them back into
// boolean and token kinds, so the decoded dictionary equals the original.
TEST(ConfigTests, JsonCodingRoundTrips) {
  Config value = Config::dictionary({{"flag", true},
                                     {"n", 3},
                                     {"f", 0.5f},
                                     {"t", Config(Config::Token(9, "tok"))},
                                     {"list", Config::array({"a", Config()})}});
  nlohmann::json encoded = value.encode();
  EXPECT_EQ(encoded["flag"], true);
  EXPECT_EQ(encoded["t"], nlohmann::json::parse(R"([9, "tok"])"));
  Config decoded = Config::decode(encoded);
  EXPECT_EQ(decoded, value);
  EXPECT_EQ(decoded["flag"].kind(), Config::Case::boolean);
  EXPECT_EQ(decoded["t"].kind(), Config::Case::token);
}

}  // namespace
}  // namespace morvane
