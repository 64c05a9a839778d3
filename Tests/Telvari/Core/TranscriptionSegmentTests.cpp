/*
 * Tests TranscriptionSegment's duration helpers, its equality and hashing rules, and its JSON
 * encoding and decoding. Every test starts from the one fully filled segment built by
 * sampleSegment and changes a single member, so each difference that a test checks comes from that
 * member alone. The decoding tests also check that a failure reports the coding path of the member
 * that broke it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "Telvari/Core/TranscriptionSegment.h"

namespace telvari {
namespace {

// Every member is set, including the optional words with one entry, so the encoded object carries
// all 12 members. The third token's map holds two alternatives, which gives the JSON test a map
// with more than one key.
TranscriptionSegment sampleSegment() {
  return TranscriptionSegment{
      .id = 3,
      .seek = 480000,
      .start = 1.5f,
      .end = 3.25f,
      .text = " Hello world",
      .tokens = {50364, 2425, 1002},
      .tokenLogProbs = {{{50364, -0.1f}}, {{2425, -0.25f}}, {{1002, -1.5f}, {1003, -2.0f}}},
      .temperature = 0.2f,
      .avgLogprob = -0.6f,
      .compressionRatio = 1.1f,
      .noSpeechProb = 0.01f,
      .words = std::vector<WordTiming>{
          {.word = " Hello", .tokens = {2425}, .start = 1.5f, .end = 2.0f, .probability = 0.9f}}};
}

TEST(TranscriptionSegmentTest, DurationsAreEndMinusStart) {
  // 3.25 - 1.5 = 1.75 and 2.0 - 1.5 = 0.5 are exact in float, so exact equality is safe here.
  EXPECT_EQ(sampleSegment().duration(), 1.75f);
  EXPECT_EQ(sampleSegment().words->front().duration(), 0.5f);
}

TEST(TranscriptionSegmentTest, EqualityAndHashing) {
  const auto a = sampleSegment();
  auto composed = a;
  composed.text = "caf\xC3\xA9";  // é as one code point
  auto decomposed = a;
  decomposed.text = "cafe\xCC\x81";  // e + combining acute accent
  // Equality treats the two spellings as the same text, so the hash must treat them alike too, or
  // equal segments would land in different buckets.
  EXPECT_EQ(composed, decomposed);
  EXPECT_EQ(std::hash<TranscriptionSegment>{}(composed),
            std::hash<TranscriptionSegment>{}(decomposed));

  auto negativeZero = a;
  negativeZero.temperature = -0.0f;
  auto positiveZero = a;
  positiveZero.temperature = 0.0f;
  EXPECT_EQ(negativeZero, positiveZero);
  // -0.0f == 0.0f holds for floats, but the two have different bits, so the hash must not work
  // from raw float bytes.
  EXPECT_EQ(std::hash<TranscriptionSegment>{}(negativeZero),
            std::hash<TranscriptionSegment>{}(positiveZero));

  auto notANumber = a;
  notANumber.noSpeechProb = std::numeric_limits<float>::quiet_NaN();
  // A NaN member makes a segment unequal even to itself, so floats are compared by value and not
  // by bits.
  EXPECT_FALSE(notANumber == notANumber);

  auto withoutWords = a;
  withoutWords.words.reset();
  auto emptyWords = a;
  emptyWords.words = std::vector<WordTiming>{};
  // An absent words list and an empty one are different values, so equality keeps the optional's
  // engaged state.
  EXPECT_FALSE(withoutWords == emptyWords);
  EXPECT_FALSE(a == withoutWords);
}

TEST(TranscriptionSegmentJSONTest, RoundTripWithExactMembers) {
  const auto segment = sampleSegment();
  const Json json = encodeJSON(segment);
  EXPECT_EQ(json.size(), 12u);
  // Each log-prob map is written as an object keyed by the token id as a string; -2.0 keeps its
  // ".0".
  EXPECT_EQ(json["tokenLogProbs"][2].dump(), R"({"1002":-1.5,"1003":-2.0})");
  // The float -0.6f comes out as "-0.6", the short decimal, and not as the long decimal of its
  // value widened to double.
  EXPECT_EQ(json["avgLogprob"].dump(), "-0.6");
  EXPECT_EQ(json["words"][0].size(), 5u);
  // The result goes through text and back, so the check covers the number formatting as well as
  // the object tree.
  EXPECT_EQ(decodeJSON<TranscriptionSegment>(Json::parse(json.dump())), segment);
}

TEST(TranscriptionSegmentJSONTest, WordsAreOptional) {
  auto segment = sampleSegment();
  segment.words.reset();
  Json json = encodeJSON(segment);
  EXPECT_FALSE(json.contains("words"));
  EXPECT_FALSE(decodeJSON<TranscriptionSegment>(json).words);
  json["words"] = nullptr;
  // An explicit null for words decodes the same as a missing key: the optional stays empty.
  EXPECT_FALSE(decodeJSON<TranscriptionSegment>(json).words);
}

TEST(TranscriptionSegmentJSONTest, ReadingFailuresNameTheMember) {
  struct Case {
    const char* name;
    Json json;
    const char* path;
  };
  Json missingText = encodeJSON(sampleSegment());
  missingText.erase("text");
  Json badKey = encodeJSON(sampleSegment());
  // The second map gets the key "x", which is not a token id; the path ends with the offending key
  // itself.
  badKey["tokenLogProbs"][1] = Json{{"x", 1.0}};
  Json badWord = encodeJSON(sampleSegment());
  badWord["words"][0].erase("probability");
  const Case cases[] = {{"missing text", missingText, "text"},
                        {"token id not an integer", badKey, "tokenLogProbs[1].x"},
                        {"word without probability", badWord, "words[0].probability"}};
  for (const auto& c : cases) {
    try {
      decodeJSON<TranscriptionSegment>(c.json);
      // Reached only when decoding did not throw; other exception types escape the catch and fail
      // the test.
      ADD_FAILURE() << c.name;
    } catch (const JSONCodingError& error) {
      EXPECT_EQ(error.codingPath(), c.path) << c.name;
    }
  }
}

}  // namespace
}  // namespace telvari
