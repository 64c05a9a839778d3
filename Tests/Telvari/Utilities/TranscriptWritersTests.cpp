// The JSON, SRT and WebVTT writers: exact files for a hand-made result, the files FFmpeg reads
// back, and failures that leave nothing half written.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Support/Files/TemporaryFolder.h"
#include "Support/Process/ChildProcess.h"
#include "Telvari/Core/TranscriptionResult.h"
#include "Telvari/Utilities/WriteJSON.h"
#include "Telvari/Utilities/WriteSRT.h"
#include "Telvari/Utilities/WriteVTT.h"

namespace telvari {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so the byte-for-byte comparisons see line endings exactly
// as written.
std::string readFile(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  return bytes.str();
}

// Names are sorted so comparisons don't depend on directory iteration order; the tests use this to
// prove no temporary or partial file is left.
std::vector<std::string> folderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Fixed tokens, log probabilities and scores, so only the id, the times and the text differ
// between segments.
TranscriptionSegment segment(int64_t id, float start, float end, std::string text) {
  return {.id = id,
          .seek = 0,
          .start = start,
          .end = end,
          .text = std::move(text),
          .tokens = {50364, 400, 370},
          .tokenLogProbs = {{{50364, -0.25f}}, {{400, -0.5f}}, {{370, -1.0f}}},
          .temperature = 0,
          .avgLogprob = -0.5f,
          .compressionRatio = 1.25f,
          .noSpeechProb = 0.125f};
}

// Two segments, word timings on the second; 2.3 s is a time a float holds as 2.2999999.
TranscriptionResult twoSegments() {
  // The "&" here and the "<" in " not<" test escaping in the WebVTT output and survival in JSON.
  auto first = segment(0, 0.0f, 2.3f, " And so, my fellow Americans & friends");
  // 3661.5 s is past one hour, so times in this result need the hours field.
  auto second = segment(1, 2.3f, 3661.5f, " ask not");
  second.seek = 32000;
  second.words = std::vector<WordTiming>{
      {.word = " ask", .tokens = {1029}, .start = 2.3f, .end = 2.84f, .probability = 0.75f},
      {.word = " not<", .tokens = {406}, .start = 2.84f, .end = 3661.5f, .probability = 0.5f}};
  // Timings get nonzero values so the JSON round trip has real numbers to preserve.
  TranscriptionTimings timings;
  timings.pipelineStart = 100.5;
  timings.firstTokenTime = 101.25;
  timings.inputAudioSeconds = 3661.5;
  timings.fullPipeline = 2.5;
  return TranscriptionResult(" And so, my fellow Americans & friends ask not", {first, second},
                             "en", timings, 1.5f);
}

// TRANSCRIPT_FILES_DIR is a macro defined outside these files; the reference outputs are read from
// there.
fs::path expectedFile(const std::string& name) {
  return fs::path(TRANSCRIPT_FILES_DIR) / name;
}

TEST(TranscriptWritersTest, WriteTheExpectedFilesByteForByte) {
  testsupport::TemporaryFolder temporary;
  const auto folder = temporary.path() / "my transcripts";
  fs::create_directory(folder);
  const auto result = twoSegments();
  WriteJSON json(folder.string());
  WriteSRT srt(folder.string());
  WriteVTT vtt(folder.string());
  // Each writer is called through the ResultWriting base, so one loop checks all three virtual
  // write overrides.
  const std::pair<ResultWriting*, std::string> writers[] = {
      {&json, ".json"}, {&srt, ".srt"}, {&vtt, ".vtt"}};
  for (const auto& [writer, extension] : writers) {
    SCOPED_TRACE(extension);
    const auto written = writer->write(result, "speech");
    // write returns a variant: a string URL on success, an exception_ptr on failure.
    ASSERT_TRUE(std::holds_alternative<std::string>(written));
    const auto path = folder / ("speech" + extension);
    const auto url = std::get<std::string>(written);
    EXPECT_TRUE(url.starts_with("file:///")) << url;
    // The space in "my transcripts" must appear percent-encoded as %20 in the URL.
    EXPECT_TRUE(url.ends_with("/my%20transcripts/speech" + extension)) << url;
    EXPECT_EQ(readFile(path), readFile(expectedFile("two-segments" + extension)));
  }
  // Only the three files: no temporary file stays behind.
  EXPECT_EQ(folderEntries(folder),
            (std::vector<std::string>{"speech.json", "speech.srt", "speech.vtt"}));
}

TEST(TranscriptWritersTest, JSONReadsBackAsTheSameResult) {
  testsupport::TemporaryFolder folder;
  for (const auto& result :
       {twoSegments(), TranscriptionResult("", {}, "de", TranscriptionTimings{}, {})}) {
    ASSERT_TRUE(std::holds_alternative<std::string>(
        WriteJSON(folder.path().string()).write(result, "result")));
    const auto read =
        decodeJSON<TranscriptionResult>(Json::parse(readFile(folder.path() / "result.json")));
    EXPECT_EQ(read.text(), result.text());
    EXPECT_EQ(read.segments(), result.segments());
    EXPECT_EQ(read.language(), result.language());
    EXPECT_EQ(read.timings(), result.timings());
    EXPECT_EQ(read.seekTime(), result.seekTime());
  }
}

TEST(TranscriptWritersTest, ReplacesAnEarlierFile) {
  testsupport::TemporaryFolder folder;
  for (const char* name : {"old.json", "old.srt", "old.vtt"})
    folder.write(name, std::string(5000, 'x'));
  TranscriptionResult empty("", {}, "en", TranscriptionTimings{}, {});
  WriteJSON(folder.path().string()).write(empty, "old");
  WriteSRT(folder.path().string()).write(empty, "old");
  WriteVTT(folder.path().string()).write(empty, "old");
  // No segments: an empty SRT file and a WebVTT file that holds only its header.
  EXPECT_EQ(readFile(folder.file("old.srt")), "");
  EXPECT_EQ(readFile(folder.file("old.vtt")), "WEBVTT\n\n");
  // The JSON content isn't checked here, only that none of the old bytes remain.
  EXPECT_EQ(readFile(folder.file("old.json")).find("xxxxx"), std::string::npos);
}

// The three writers into one folder, each with its file's extension.
std::vector<std::pair<std::unique_ptr<ResultWriting>, std::string>> allWriters(
    const fs::path& folder) {
  std::vector<std::pair<std::unique_ptr<ResultWriting>, std::string>> writers;
  writers.emplace_back(std::make_unique<WriteJSON>(folder.string()), ".json");
  writers.emplace_back(std::make_unique<WriteSRT>(folder.string()), ".srt");
  writers.emplace_back(std::make_unique<WriteVTT>(folder.string()), ".vtt");
  return writers;
}

TEST(TranscriptWritersTest, ReplaceALinkRatherThanWriteThroughIt) {
  testsupport::TemporaryFolder folder;
  const auto target = folder.write("elsewhere", "precious");
  const auto output = folder.path() / "out";
  fs::create_directory(output);
  for (const auto& [writer, extension] : allWriters(output)) {
    SCOPED_TRACE(extension);
    const auto path = output / ("speech" + extension);
    // The output path starts as a symlink to another file; a writer that wrote through the link
    // would overwrite "precious".
    fs::create_symlink(target, path);
    ASSERT_TRUE(std::holds_alternative<std::string>(writer->write(twoSegments(), "speech")));
    // After the write the path must be a regular file, not the link.
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(readFile(path), readFile(expectedFile("two-segments" + extension)));
    EXPECT_EQ(readFile(target), "precious");
  }
}

// Lowers this process's file size limit for its lifetime, so that writes past it fail as on a full
// disk (EFBIG instead of ENOSPC), for root and other users alike.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored first, because a write past RLIMIT_FSIZE raises that signal, and by default
  // it ends the process. Ignored, the write fails with EFBIG instead. The old handler is saved so
  // it can be restored.
  explicit FileSizeLimit(rlim_t bytes) : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit lowered = previous_;
    // The soft limit may not exceed the hard limit, so the request is capped at rlim_max; 64 with
    // an unlimited hard limit stays 64.
    lowered.rlim_cur = std::min(bytes, previous_.rlim_max);
    // Success is recorded rather than asserted, since a constructor can't use ASSERT; the test
    // checks lowered() instead.
    lowered_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  // The limit is restored before the handler, so the default handler never comes back while the
  // low limit is still in force.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, handler_);
  }
  // Not copyable: a copy's destructor would restore the limit and the handler a second time.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool lowered() const { return lowered_; }

 private:
  void (*handler_)(int);
  rlimit previous_{};
  bool lowered_ = false;
};

TEST(TranscriptWritersTest, AWriteThatRunsOutOfSpaceKeepsTheEarlierTranscript) {
  testsupport::TemporaryFolder folder;
  const TranscriptionResult earlier("", {segment(0, 0, 1, " earlier")}, "en",
                                    TranscriptionTimings{}, {});
  for (const auto& [writer, extension] : allWriters(folder.path())) {
    SCOPED_TRACE(extension);
    ASSERT_TRUE(std::holds_alternative<std::string>(writer->write(earlier, "speech")));
    const auto before = readFile(folder.file("speech" + extension));
    WriteResult written;
    {
      // The scope ends before the file is read back, so reading and later writes run under the
      // normal limit.
      FileSizeLimit limit(64);  // smaller than any of the new files
      ASSERT_TRUE(limit.lowered());
      written = writer->write(twoSegments(), "speech");
    }
    // The failed write must report the error, and the earlier transcript must keep its exact
    // bytes.
    ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(written));
    EXPECT_EQ(readFile(folder.file("speech" + extension)), before);
  }
  // Only the three final files remain, so no partial temporary file survived the failed writes.
  EXPECT_EQ(folderEntries(folder.path()),
            (std::vector<std::string>{"speech.json", "speech.srt", "speech.vtt"}));
}

TEST(TranscriptWritersTest, CuesPerWordNumberedAcrossSegments) {
  auto first = segment(0, 0, 1, " one two");
  first.words = std::vector<WordTiming>{{.word = " one", .start = 0, .end = 0.5f},
                                        {.word = " two", .start = 0.5f, .end = 1}};
  auto second = segment(1, 1, 2, " three");
  // An empty word list, as opposed to none, still gives one cue with the segment's own times and
  // text.
  second.words = std::vector<WordTiming>{};  // empty: one cue for the segment
  TranscriptionResult result("", {first, second}, "en", TranscriptionTimings{}, {});
  testsupport::TemporaryFolder folder;
  WriteSRT(folder.path().string()).write(result, "cues");
  // Cue numbers run 1 to 3 across both segments rather than starting again in each segment.
  EXPECT_EQ(readFile(folder.file("cues.srt")),
            "1\n00:00:00,000 --> 00:00:00,500\n one\n\n"
            "2\n00:00:00,500 --> 00:00:01,000\n two\n\n"
            "3\n00:00:01,000 --> 00:00:02,000\n three\n\n");
}

struct TimeCase {
  std::string name;
  float seconds;
  bool alwaysIncludeHours;
  std::string marker;
  std::string expected;
};

class FormatTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(FormatTimeTest, Formats) {
  const auto& c = GetParam();
  // formatTime needs no folder, so an empty one is passed.
  EXPECT_EQ(WriteSRT("").formatTime(c.seconds, c.alwaysIncludeHours, c.marker), c.expected);
}

// 3599.9998 rounds to 3600.000 and carries into the hours field, which then appears even though
// alwaysIncludeHours is false. A negative time puts its minus sign before the hours.
INSTANTIATE_TEST_SUITE_P(
    Times, FormatTimeTest,
    ::testing::Values(TimeCase{"HoursForced", 3661.5f, true, ",", "01:01:01,500"},
                      TimeCase{"MinutesOnly", 61.25f, false, ".", "01:01.250"},
                      TimeCase{"HoursAppearFromAnHour", 3600, false, ".", "01:00:00.000"},
                      TimeCase{"Zero", 0, false, ".", "00:00.000"},
                      // Floats just below a whole millisecond round up, not down.
                      TimeCase{"RoundsToTheMillisecond", 2.3f, false, ".", "00:02.300"},
                      TimeCase{"RoundsUpIntoTheNextHour", 3599.9998f, false, ".", "01:00:00.000"},
                      TimeCase{"Negative", -1.5f, true, ",", "-00:00:01,500"}),
    [](const auto& info) { return info.param.name; });

// NaN, infinity and 1e30 must throw invalid_argument rather than produce a time string.
TEST(FormatTimeTest, RefusesTimesItCannotPrint) {
  for (float seconds :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f}) {
    EXPECT_THROW(WriteVTT("").formatTime(seconds, true, "."), std::invalid_argument) << seconds;
  }
}

TEST(TranscriptWritersTest, WebVTTEscapesMarkupButSRTKeepsTheText) {
  // "&", "<" and ">" become entities, so a "-->" inside cue text can't be read as a timing arrow.
  EXPECT_EQ(WriteVTT::escapeCueText(" a & b <|0.00|> -->"), " a &amp; b &lt;|0.00|&gt; --&gt;");
}

// FFmpeg's subtitle demuxers stand for the players: each file must read back with its cue texts.
TEST(TranscriptWritersTest, FFmpegReadsBackSubtitlesWithMarkupCharacters) {
  testsupport::TemporaryFolder folder;
  TranscriptionResult result(
      "",
      {segment(0, 0, 2.3f, " Fish & chips <|0.00|> today"), segment(1, 2.3f, 4, " second"),
       segment(2, 3599.5f, 3601.25f, " third")},
      "en", TranscriptionTimings{}, {});
  // Both files come from the same result, so each conversion below starts from the same cues.
  ASSERT_TRUE(std::holds_alternative<std::string>(
      WriteSRT(folder.path().string()).write(result, "subtitles")));
  ASSERT_TRUE(std::holds_alternative<std::string>(
      WriteVTT(folder.path().string()).write(result, "subtitles")));
  // Each file converted to the other format: the text must survive the demuxer and decoder.
  for (const auto& [input, output] :
       {std::pair{"subtitles.srt", "from-srt.vtt"}, std::pair{"subtitles.vtt", "from-vtt.srt"}}) {
    SCOPED_TRACE(input);
    // Runs ffmpeg with no stdin, only error output and overwrite allowed, under a 30 s limit; the
    // output format follows from the file extension.
    const auto status =
        testsupport::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i",
                                 folder.file(input).string(), folder.file(output).string()},
                                std::chrono::seconds(30));
    ASSERT_EQ(status, 0);
    const auto text = readFile(folder.file(output));
    // The converted file must hold the raw characters again: the WebVTT entities were decoded, and
    // SRT kept the text unescaped.
    EXPECT_NE(text.find("Fish & chips <|0.00|> today"), std::string::npos) << text;
    EXPECT_NE(text.find("second"), std::string::npos) << text;
    EXPECT_NE(text.find("third"), std::string::npos) << text;
  }
}

// FFmpeg's packets of a subtitle file, one "start,duration" line per cue it reads.
std::string probeCues(const testsupport::TemporaryFolder& folder, const std::string& file) {
  // ffprobe's standard output goes to this file, which is read once the process has exited.
  const auto output = folder.file(file + ".packets");
  // csv=p=0 prints each packet's values without a section prefix, one "pts_time,duration_time"
  // line per cue.
  testsupport::ChildProcess probe({"ffprobe", "-v", "error", "-of", "csv=p=0", "-show_entries",
                                   "packet=pts_time,duration_time", folder.file(file).string()},
                                  {}, output.string());
  EXPECT_EQ(probe.wait(std::chrono::seconds(30)), 0);
  return readFile(output);
}

struct CueTextCase {
  std::string name;
  std::string text;
  // The cue text as each file holds it.
  std::string srt, vtt;
};

// gtest prints parameters through PrintTo; printing only the name keeps the control bytes in the
// text out of test output.
void PrintTo(const CueTextCase& c, std::ostream* os) {
  *os << c.name;
}

class CueTextTest : public ::testing::TestWithParam<CueTextCase> {};

// Checks the exact bytes of both files, and that ffprobe sees exactly two cues with the right
// times. Text that forged a timing line or a blank line would show up as an extra or a lost cue.
TEST_P(CueTextTest, NeitherForgesNorLosesACue) {
  const auto& c = GetParam();
  testsupport::TemporaryFolder folder;
  const TranscriptionResult result("", {segment(0, 0, 2.3f, c.text), segment(1, 2.3f, 4, " next")},
                                   "en", TranscriptionTimings{}, {});
  ASSERT_TRUE(std::holds_alternative<std::string>(
      WriteSRT(folder.path().string()).write(result, "subtitles")));
  ASSERT_TRUE(std::holds_alternative<std::string>(
      WriteVTT(folder.path().string()).write(result, "subtitles")));
  EXPECT_EQ(readFile(folder.file("subtitles.srt")),
            "1\n00:00:00,000 --> 00:00:02,300\n" + c.srt +
                "\n\n2\n00:00:02,300 --> 00:00:04,000\n next\n\n");
  EXPECT_EQ(readFile(folder.file("subtitles.vtt")), "WEBVTT\n\n00:00.000 --> 00:02.300\n" + c.vtt +
                                                        "\n\n00:02.300 --> 00:04.000\n next\n\n");
  for (const char* file : {"subtitles.srt", "subtitles.vtt"}) {
    SCOPED_TRACE(file);
    // Two packets: one starting at 0 and lasting 2.3 s, then one starting at 2.3 s and lasting 1.7
    // s.
    EXPECT_EQ(probeCues(folder, file), "0.000000,2.300000\n2.300000,1.700000\n");
  }
}

// Blank lines inside the text collapse and blank lines at its edges go. CR and CRLF become LF. A
// "-->" is broken up as "-- >" in SRT and escaped in WebVTT. A NUL is dropped in both formats.
INSTANTIATE_TEST_SUITE_P(
    Texts, CueTextTest,
    ::testing::Values(CueTextCase{"BlankLine", " one\n\ntwo", " one\ntwo", " one\ntwo"},
                      CueTextCase{"BlankLinesAroundTheText", "\n \n lead\n\t\n", " lead", " lead"},
                      CueTextCase{"CarriageReturns", " a\r\n\r\nb\rc", " a\nb\nc", " a\nb\nc"},
                      CueTextCase{"TimingLine", " a\n00:00:01,000 --> 10:00:00,000\nb",
                                  " a\n00:00:01,000 -- > 10:00:00,000\nb",
                                  " a\n00:00:01,000 --&gt; 10:00:00,000\nb"},
                      CueTextCase{"ArrowsAnywhere", "--> a ---> b", "-- > a --- > b",
                                  "--&gt; a ---&gt; b"},
                      CueTextCase{"Nul", std::string(" nul\0here", 9), " nulhere", " nulhere"},
                      // Tabs part words; the other C0 controls, DEL and the C1 controls go.
                      CueTextCase{"OtherControls",
                                  " a\tb\a\x1b[0mc\x7f\xc2\x85\xc2\xa0"
                                  "d",
                                  " a b[0mc\xc2\xa0"
                                  "d",
                                  " a b[0mc\xc2\xa0"
                                  "d"}),
    [](const auto& info) { return info.param.name; });

// One failure case: a function that builds an output folder the writers can't use inside the
// test's folder.
struct FailureCase {
  std::string name;
  // The output folder, made inside the test's folder.
  std::function<fs::path(const testsupport::TemporaryFolder&)> outputDir;
};

class WriteFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WriteFailureTest, ReturnsTheErrorAndLeavesNoFile) {
  testsupport::TemporaryFolder folder;
  const fs::path outputDir = GetParam().outputDir(folder);
  const auto before = folderEntries(folder.path());
  const auto result = twoSegments();
  WriteJSON json(outputDir.string());
  WriteSRT srt(outputDir.string());
  WriteVTT vtt(outputDir.string());
  // Every writer must fail in the same way for the same bad folder.
  for (ResultWriting* writer : std::initializer_list<ResultWriting*>{&json, &srt, &vtt}) {
    const auto written = writer->write(result, "speech");
    ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(written));
    try {
      std::rethrow_exception(std::get<std::exception_ptr>(written));
    } catch (const std::exception& error) {
      // The message names the file and the system's reason.
      const std::string message = error.what();
      // The message must include the output folder joined with the base name "speech".
      EXPECT_NE(message.find((outputDir / "speech").string()), std::string::npos) << message;
      // Either system message is accepted, depending on whether the folder is missing or a file
      // stands in its place.
      EXPECT_TRUE(message.find("No such file") != std::string::npos ||
                  message.find("Not a directory") != std::string::npos)
          << message;
    }
  }
  // The test folder's listing is unchanged: the failures created nothing beside it.
  EXPECT_EQ(folderEntries(folder.path()), before);
}

// folder.write creates a file and returns its path, which is then used as the output folder.
INSTANTIATE_TEST_SUITE_P(
    Folders, WriteFailureTest,
    ::testing::Values(
        FailureCase{"FolderMissing", [](const auto& folder) { return folder.file("missing"); }},
        FailureCase{"FolderIsAFile", [](const auto& folder) { return folder.write("file", "x"); }}),
    [](const auto& info) { return info.param.name; });

// A NaN start time makes every format fail to encode. Each writer must fail before creating any
// file, so the folder stays empty.
TEST(TranscriptWritersTest, UnencodableResultWritesNothing) {
  testsupport::TemporaryFolder folder;
  TranscriptionResult result("", {segment(0, std::numeric_limits<float>::quiet_NaN(), 1, " x")},
                             "en", TranscriptionTimings{}, {});
  WriteJSON json(folder.path().string());
  WriteSRT srt(folder.path().string());
  WriteVTT vtt(folder.path().string());
  for (ResultWriting* writer : std::initializer_list<ResultWriting*>{&json, &srt, &vtt})
    EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(writer->write(result, "nan")));
  EXPECT_TRUE(folderEntries(folder.path()).empty());
}

}  // namespace
}  // namespace telvari
