/*
 * Tests TranscriptionTimings: the values of a default record, the rates derived from it, JSON
 * coding of all 33 members, and the text that timingReport builds. The derived rates divide
 * durations and counts, so the default record checks what they give on zeros: 0, NaN or infinity.
 * The report tests fix the exact layout and show where each figure comes from, including which
 * members feed each row and which value is the 100 % mark.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Telvari/Core/TranscriptionTimings.h"

namespace telvari {
namespace {

TEST(TranscriptionTimingsTest, UntouchedRecordAndDerivedRates) {
  const TranscriptionTimings t;
  EXPECT_EQ(t.pipelineStart, std::numeric_limits<double>::max());
  EXPECT_EQ(t.firstTokenTime, std::numeric_limits<double>::max());
  // The audio length defaults to 0.001 s and not 0, so realTimeFactor (fullPipeline /
  // inputAudioSeconds) gives 0 / 0.001 = 0 rather than NaN.
  EXPECT_EQ(t.inputAudioSeconds, 0.001);
  EXPECT_EQ(t.fullPipeline, 0);
  EXPECT_EQ(t.realTimeFactor(), 0);
  // tokensPerSecond is totalDecodingLoops / fullPipeline, which is 0 / 0 on a default record.
  EXPECT_TRUE(std::isnan(t.tokensPerSecond()));
  // speedFactor is inputAudioSeconds / fullPipeline = 0.001 / 0, which is infinity.
  EXPECT_EQ(t.speedFactor(), std::numeric_limits<double>::infinity());
  const TranscriptionTimings run{.totalDecodingLoops = 50, .fullPipeline = 2};
  // 50 loops over 2 s of pipeline gives 25 tokens per second.
  EXPECT_EQ(run.tokensPerSecond(), 25);
}

TEST(TranscriptionTimingsTest, JSONHas33MembersAndRoundTrips) {
  const TranscriptionTimings t{.pipelineStart = 12.5,
                               .inputAudioSeconds = 3,
                               .decodingWordTimestamps = 1.5,
                               .totalDecodingWindows = 4,
                               .fullPipeline = 0.1};
  const Json json = encodeJSON(t);
  EXPECT_EQ(json.size(), 33u);
  EXPECT_EQ(json["decodingWordTimestamps"], 1.5);
  // The max double marker is finite, so it is written as an ordinary number and reads back
  // exactly.
  EXPECT_EQ(json["firstTokenTime"].dump(), "1.7976931348623157e+308");
  EXPECT_EQ(decodeJSON<TranscriptionTimings>(Json::parse(json.dump())), t);
  // Even the default record, with its max-double markers and infinite speed factor, round-trips,
  // because only members are written and none of them is infinite.
  EXPECT_EQ(decodeJSON<TranscriptionTimings>(encodeJSON(TranscriptionTimings{})),
            TranscriptionTimings{});
}

TEST(TranscriptionTimingsTest, JSONReadingNeedsEveryMemberAndWritingFiniteNumbers) {
  // Removing any one member, whether first, last or in between, makes decoding throw, so no member
  // is optional.
  for (const char* key : {"fullPipeline", "pipelineStart", "decodingWordTimestamps"}) {
    Json json = encodeJSON(TranscriptionTimings{});
    json.erase(key);
    EXPECT_THROW(decodeJSON<TranscriptionTimings>(json), JSONCodingError) << key;
  }
  // JSON has no NaN or infinity, so encoding a member with such a value throws instead of writing
  // invalid text.
  EXPECT_THROW(encodeJSON(TranscriptionTimings{.encoding = std::nan("")}), JSONCodingError);
  EXPECT_THROW(
      encodeJSON(TranscriptionTimings{.fullPipeline = std::numeric_limits<double>::infinity()}),
      JSONCodingError);
}

// Here the loop (2 s) is shorter than the pipeline (4 s), so 4000 ms is the 100 % mark: Audio Load
// is 500 / 4000 = 12.50 % and Decoding Full Loop is 2000 / 4000 = 50.00 %.
TEST(TranscriptionTimingsTest, ReportTextsAndNumbers) {
  const TranscriptionTimings t{.pipelineStart = 100,
                               .firstTokenTime = 100.5,
                               .inputAudioSeconds = 20,
                               .modelLoading = 1.234,
                               .prewarmLoadTime = 0.5,
                               .encoderLoadTime = 0.25,
                               .decoderLoadTime = 0.75,
                               .tokenizerLoadTime = 0.125,
                               .audioLoading = 0.5,
                               .audioProcessing = 0.2,
                               .logmels = 0.1,
                               .encoding = 0.3,
                               .decodingInit = 0.01,
                               .decodingLoop = 2.0,
                               .decodingPredictions = 1.0,
                               .decodingFiltering = 0.1,
                               .decodingSampling = 0.2,
                               .decodingFallback = 0.2,
                               .decodingWindowing = 0.3,
                               .decodingKvCaching = 0.05,
                               .decodingWordTimestamps = 0.1,
                               .decodingNonPrediction = 0.5,
                               .totalAudioProcessingRuns = 2,
                               .totalLogmelRuns = 2,
                               .totalEncodingRuns = 2,
                               .totalDecodingLoops = 100,
                               .totalKVUpdateRuns = 100,
                               .totalTimestampAlignmentRuns = 2,
                               .totalDecodingFallbacks = 2,
                               .totalDecodingWindows = 2,
                               .fullPipeline = 4.0};
  // Per-loop rows divide by totalDecodingLoops (Decoding: 1000 ms / 100 = 10 ms/run), Word
  // Timestamps divides by the alignment runs (100 / 2), and Audio Load and Matrices Init show 1
  // run. The average loop per window is 2 s / 2 windows = 1.00 s, the first-token time is 100.5 -
  // 100 = 0.5 s, and Total Tokens prints the second argument, 42. The Real Time Factor is 4 / 20 =
  // 0.200, the Speed Factor is 20 / 4 = 5.000, and 1.234 s prints with two decimals as 1.23.
  EXPECT_EQ(timingReport(t, 42),
            "---- Transcription Timings ----\n"
            "Audio Load:            500.00 ms /      1 runs (  500.00 ms/run) 12.50%\n"
            "Audio Processing:      200.00 ms /      2 runs (  100.00 ms/run)  5.00%\n"
            "Mels:                  100.00 ms /      2 runs (   50.00 ms/run)  2.50%\n"
            "Encoding:              300.00 ms /      2 runs (  150.00 ms/run)  7.50%\n"
            "Matrices Init:          10.00 ms /      1 runs (   10.00 ms/run)  0.25%\n"
            "Decoding:             1000.00 ms /    100 runs (   10.00 ms/run) 25.00%\n"
            "Non-inference:         500.00 ms /    100 runs (    5.00 ms/run) 12.50%\n"
            "- Logit Filtering:     100.00 ms /    100 runs (    1.00 ms/run)  2.50%\n"
            "- Sampling:            200.00 ms /    100 runs (    2.00 ms/run)  5.00%\n"
            "- Kv Caching:           50.00 ms /    100 runs (    0.50 ms/run)  1.25%\n"
            "- Word Timestamps:     100.00 ms /      2 runs (   50.00 ms/run)  2.50%\n"
            "- Windowing:           200.00 ms /      2 runs (  100.00 ms/run)  5.00%\n"
            "Fallbacks:             200.00 ms /      2 runs (  100.00 ms/run)  5.00%\n"
            "Decoding Full Loop:   2000.00 ms /    100 runs (   20.00 ms/run) 50.00%\n"
            "-------------------------------\n"
            "Model Load Time:               1.23 seconds\n"
            "- Prewarm:                     0.50 seconds\n"
            "- Encoder:                     0.25 seconds\n"
            "- Decoder:                     0.75 seconds\n"
            "- Tokenizer:                   0.12 seconds\n"
            "Inference Duration (Global):   4.00 seconds\n"
            "- Decoding Loop (Avg/window):  1.00 seconds\n"
            "- Audio Windows:               2.00\n"
            "Time to first token:           0.50 seconds\n"
            "Total Tokens:                  42\n"
            "Tokens per Second:             25.00 tok/s\n"
            "Real Time Factor:              0.200\n"
            "Speed Factor:                  5.000\n"
            "Fallbacks:                     2.0");
}

TEST(TranscriptionTimingsTest, ReportPercentagesFollowTheLongerOfLoopAndPipeline) {
  // The loop is longer than the pipeline, so it is the 100 % mark.
  const auto report =
      timingReport(TranscriptionTimings{.encoding = 0.5, .decodingLoop = 2, .fullPipeline = 1}, 0);
  // Encoding is 500 ms of the 2000 ms loop, which gives 25.00 %; with zero runs the per-run figure
  // prints as 0.00 instead of a division result.
  EXPECT_NE(report.find("Encoding:              500.00 ms /      0 runs (    0.00 ms/run) 25.00%"),
            std::string::npos);
  EXPECT_NE(report.find("Total Tokens:                  0\n"), std::string::npos);
}

TEST(TranscriptionTimingsTest, ReportOfAnUntouchedRecord) {
  const auto report = timingReport(TranscriptionTimings{}, 0);
  // Both time markers hold the same max double, so their difference is 0.
  EXPECT_NE(report.find("Time to first token:           0.00 seconds"), std::string::npos);
  // The decoding loop and the window count are both 0, so the average per window is 0 / 0 and
  // prints as nan.
  EXPECT_NE(report.find("- Decoding Loop (Avg/window):  nan seconds"), std::string::npos);
  EXPECT_NE(
      report.find("Real Time Factor:              0.000\nSpeed Factor:                  inf\n"),
      std::string::npos);
  // The report ends with the fallback count and no trailing newline.
  EXPECT_TRUE(report.ends_with("Fallbacks:                     0.0"));
}

}  // namespace
}  // namespace telvari
