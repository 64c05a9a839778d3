/*
 * Tests the model support table: the built-in fallback configuration's identity, six device groups
 * and known-model list, and how a device identifier picks a group and what that logs. It also
 * checks how a decoded table from the same repository merges with the built-in groups while one
 * from another repository stands alone, plus the JSON encoding and required members. Each group's
 * disabled list is derived rather than read, and across these tests it holds the known models that
 * the group does not support.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "Telvari/Core/ModelSupport.h"
#include "Telvari/Utilities/Constants.h"
#include "Telvari/Utilities/LogCapture.h"

namespace telvari {
namespace {

class ModelSupportTest : public testing::Test {
 protected:
  // Built fresh for each test at debug level, so log.lines() holds only that test's match
  // messages.
  LogCapture log{morvane::Logging::LogLevel::debug};
};

// Shorthand for the constant fallback table that the tests compare against.
const ModelSupportConfig& builtIn() {
  return Constants::fallbackModelSupportConfig();
}

TEST_F(ModelSupportTest, BuiltInTableAndKnownModels) {
  EXPECT_EQ(builtIn().repoName(), "telvari-coreml-fallback");
  EXPECT_EQ(builtIn().repoVersion(), "0.4");
  ASSERT_EQ(builtIn().deviceSupports().size(), 6u);
  const auto& known = Constants::knownModels();
  ASSERT_EQ(known.size(), 22u);
  EXPECT_EQ(known.front(), "openai_whisper-base");
  EXPECT_EQ(known.back(), "openai_whisper-large-v3-v20240930_turbo");
  // A set built from the same 22 names also has 22 entries, so the list has no duplicates.
  EXPECT_EQ(std::set<std::string>(known.begin(), known.end()).size(), 22u);
  const std::vector<std::string> expectedStart = {
      "openai_whisper-base",          "openai_whisper-base.en", "openai_whisper-tiny",
      "openai_whisper-tiny.en",       "openai_whisper-small",   "openai_whisper-small.en",
      "openai_whisper-large-v2_949MB"};
  // Only the first seven entries are compared here; the next test pins all 22.
  EXPECT_TRUE(std::equal(expectedStart.begin(), expectedStart.end(), known.begin()));
  EXPECT_EQ(builtIn().deviceSupports()[3].models.supported.size(), 22u);
  EXPECT_TRUE(builtIn().deviceSupports()[3].models.disabled.empty());
  // Group 3 supports all 22 and so disables none, while group 0 disables 18 of them.
  EXPECT_EQ(builtIn().deviceSupports()[0].models.disabled.size(), 18u);
  EXPECT_EQ(builtIn().defaultSupport().models.defaultModel, "openai_whisper-base");
  // The default support covers every known model, in the same order as the known list.
  EXPECT_EQ(builtIn().defaultSupport().models.supported, known);
}

TEST_F(ModelSupportTest, KnownModelsInFirstOccurrenceOrder) {
  const std::vector<std::string> expected = {
      "openai_whisper-base",
      "openai_whisper-base.en",
      "openai_whisper-tiny",
      "openai_whisper-tiny.en",
      "openai_whisper-small",
      "openai_whisper-small.en",
      "openai_whisper-large-v2_949MB",
      "openai_whisper-large-v2_turbo_955MB",
      "openai_whisper-large-v3_947MB",
      "openai_whisper-large-v3_turbo_954MB",
      "distil-whisper_distil-large-v3_594MB",
      "distil-whisper_distil-large-v3_turbo_600MB",
      "openai_whisper-large-v3-v20240930_626MB",
      "openai_whisper-large-v3-v20240930_turbo_632MB",
      "openai_whisper-large-v2",
      "openai_whisper-large-v3",
      "distil-whisper_distil-large-v3",
      "openai_whisper-large-v2_turbo",
      "openai_whisper-large-v3_turbo",
      "distil-whisper_distil-large-v3_turbo",
      "openai_whisper-large-v3-v20240930",
      "openai_whisper-large-v3-v20240930_turbo",
  };
  EXPECT_EQ(Constants::knownModels(), expected);
  // The free function and the table give the same list, in the order each name first appears
  // across the groups.
  EXPECT_EQ(builtIn().knownModels(), expected);
}

// One identifier and the index of the group in deviceSupports whose models it must receive.
struct MatchCase {
  const char* identifier;
  size_t group;
};

TEST_F(ModelSupportTest, LongestPrefixWinsAndTheEarlierGroupOnATie) {
  const MatchCase cases[] = {{"Mac15,6", 3},  {"Mac13,1", 2},  {"iPhone16,1", 1}, {"iPad13,16", 2},
                             {"iPad15,7", 1}, {"iPad14,1", 5}, {"iPad14,10", 3},  {"iPad13,1", 4}};
  // Several identifiers share a family and differ only after the comma yet land in different
  // groups, so the result depends on the full length of the matched entry, not just on the family
  // prefix.
  for (const auto& c : cases) {
    EXPECT_EQ(builtIn().modelSupport(c.identifier), builtIn().deviceSupports()[c.group].models)
        << c.identifier;
  }
  EXPECT_EQ(builtIn().modelSupport("Mac15,6").defaultModel, "openai_whisper-large-v3-v20240930");
  // The first line comes from the first case and lists, in declared order, the identifiers of the
  // group it matched.
  EXPECT_EQ(log.lines().front(),
            "Matched Mac15,6 to devices: [\"Mac14\", \"Mac15\", \"Mac16\", \"iPad14,3\", "
            "\"iPad14,4\", \"iPad14,5\", \"iPad14,6\", \"iPad14,8\", \"iPad14,9\", \"iPad14,10\", "
            "\"iPad14,11\", \"iPad15\", \"iPad16\"]");
}

TEST_F(ModelSupportTest, UnknownDeviceGetsTheDefault) {
  // A Linux product name matches no group.
  std::vector<std::string> expected;
  // Each unknown identifier, the empty one included, gets the default support's models and adds
  // exactly one line, so the log holds these three lines in this order and nothing else.
  for (const char* identifier : {"Watch9,1", "ThinkPad X1 Carbon Gen 11", ""}) {
    EXPECT_EQ(builtIn().modelSupport(identifier), builtIn().defaultSupport().models);
    expected.push_back(std::string("No device support found for ") + identifier +
                       ", using default");
  }
  EXPECT_EQ(log.lines(), expected);
}

// The remote name matches the built-in repository, so its single group, whose only identifier
// built-in group 3 also lists, takes group 3's place. It comes first, keeps its own default and
// supports "x" followed by group 3's models, and the other five built-in groups follow it; the
// unknown "extra" member is ignored.
TEST_F(ModelSupportTest, RemoteTableOfTheRepositoryIsMergedWithTheBuiltInGroups) {
  const auto config = decodeJSON<ModelSupportConfig>(Json::parse(R"({
    "name": "telvari-coreml", "version": "1.0", "extra": true,
    "device_support": [{"identifiers": ["Mac15"], "models": {"default": "x", "supported": ["x"]}}]})"));
  const auto& groups = config.deviceSupports();
  ASSERT_EQ(groups.size(), 6u);
  EXPECT_FALSE(groups[0].chips);
  EXPECT_EQ(groups[0].identifiers, std::vector<std::string>{"Mac15"});
  EXPECT_EQ(groups[0].models.defaultModel, "x");
  std::vector<std::string> expected = {"x"};
  const auto& m2 = builtIn().deviceSupports()[3].models.supported;
  expected.insert(expected.end(), m2.begin(), m2.end());
  EXPECT_EQ(groups[0].models.supported, expected);
  // The merged group supports all 23 known models, so it disables none.
  EXPECT_TRUE(groups[0].models.disabled.empty());
  for (size_t i : {0, 1, 2, 4, 5}) {
    // The remote group sits at index 0, so built-in groups 0 to 2 move up one while groups 4 and 5
    // keep their index; for example built-in group 2 is found at 3.
    const size_t at = i < 3 ? i + 1 : i;
    EXPECT_EQ(groups[at].identifiers, builtIn().deviceSupports()[i].identifiers);
  }
  // 23 known models: "x" first, then the 22 built-in names.
  EXPECT_EQ(config.knownModels().size(), 23u);
  EXPECT_EQ(config.knownModels().front(), "x");
  // Now "x" is known, so every built-in group lists it as disabled.
  EXPECT_NE(std::ranges::find(groups[1].models.disabled, "x"), groups[1].models.disabled.end());
}

// A table from another repository keeps only its own two groups; the known models are a, b and c
// in first-appearance order, group 0 disables the c it does not support, and "Mac15,1" reaches
// group 0 through its "Mac15" entry.
TEST_F(ModelSupportTest, OtherRepositoryKeepsOnlyItsGroups) {
  const auto config = decodeJSON<ModelSupportConfig>(Json::parse(R"({
    "name": "other-repo", "version": "1", "device_support": [
      {"chips": "C", "identifiers": ["Mac15"], "models": {"default": "a", "supported": ["a", "b"]}},
      {"identifiers": ["X"], "models": {"default": "c", "supported": ["c"]}}]})"));
  ASSERT_EQ(config.deviceSupports().size(), 2u);
  EXPECT_EQ(config.knownModels(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(config.deviceSupports()[0].models.disabled, std::vector<std::string>{"c"});
  EXPECT_EQ(config.modelSupport("Mac15,1").defaultModel, "a");
}

TEST_F(ModelSupportTest, JSONRoundTripWritesNoDerivedFields) {
  const Json json = encodeJSON(builtIn());
  // Only name, version and device_support are written, and each group's models carry just default
  // and supported, leaving out the derived disabled list.
  EXPECT_EQ(json.size(), 3u);
  EXPECT_EQ(json["device_support"][0]["models"].size(), 2u);
  EXPECT_FALSE(json["device_support"][0]["models"].contains("disabled"));
  // Decoding the encoding rebuilds the same known list and the same groups, disabled lists
  // included, because those are derived again on decoding.
  const auto again = decodeJSON<ModelSupportConfig>(json);
  EXPECT_EQ(again.knownModels(), builtIn().knownModels());
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(again.deviceSupports()[i].models, builtIn().deviceSupports()[i].models);
    EXPECT_EQ(again.deviceSupports()[i].chips, builtIn().deviceSupports()[i].chips);
  }
  // A decoded group's disabled list starts empty.
  EXPECT_TRUE(
      decodeJSON<ModelSupport>(Json::parse(R"({"default":"a","supported":[],"disabled":["z"]})"))
          .disabled.empty());
}

TEST_F(ModelSupportTest, MissingRequiredMembersFail) {
  // Each text lacks one required member or has a wrong type: no name, no version, no
  // device_support, a group without identifiers, models without supported, and a version given as
  // a number.
  for (
      const char* text :
      {R"({"version":"1","device_support":[]})", R"({"name":"n","device_support":[]})",
       R"({"name":"n","version":"1"})",
       R"({"name":"n","version":"1","device_support":[{"models":{"default":"a","supported":[]}}]})",
       R"({"name":"n","version":"1","device_support":[{"identifiers":[],"models":{"default":"a"}}]})",
       R"({"name":"n","version":1,"device_support":[]})"}) {
    EXPECT_THROW(decodeJSON<ModelSupportConfig>(Json::parse(text)), JSONCodingError) << text;
  }
}

}  // namespace
}  // namespace telvari
