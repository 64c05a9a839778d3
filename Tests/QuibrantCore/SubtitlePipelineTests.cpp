/*
 * Tests drive SubtitlePipeline through a scripted audio source, recogniser and translator that all
 * record into one shared EventLog. Each test first scripts the replies and pushes chunk scripts
 * into the source's stream. It then runs the pipeline, either on the test thread after ending the
 * stream or on a platform::Task it can cancel. Finally it compares the logged event order, the
 * lines handed out and the source's counters. Signals let the threaded tests pause the first
 * recognition and add chunks while it is held. The last two tests check equality of
 * SubtitlePipelineError and PipelineState values.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "QuibrantCore/LocalizedError.h"
#include "QuibrantCore/PipelineState.h"
#include "QuibrantCore/SubtitlePipeline.h"
#include "QuibrantCore/SubtitlePipelineError.h"

namespace quibrant {
namespace {

// Bounds every Signal wait and task wait, so a pipeline that hangs fails the test after ten
// seconds instead of blocking the suite.
constexpr auto kBound = std::chrono::seconds(10);
// Every Segmenter the fixture builds gets this config; the chunk comments below imply 16000
// samples per second, since 32 chunks of 1000 samples are 32000 samples and make 2 s.
constexpr SegmenterConfig kAppConfig{16000, 0.01f, 0.4, 2.0, 0.3};

// With 1000-sample chunks: 5 voiced then 7 silent make one utterance of 12000 samples at the
// pause; 32 voiced reach the 2 s limit; 4 voiced and 2 silent are a 0.375 s remainder.
const std::string kPausedUtterance = "VVVVVSSSSSSS";
// The first test expects this to reach the recogniser as "transcribe 32000".
const std::string kLongUtterance(32, 'V');
// Six chunks of 1000 samples, which the first test expects as "transcribe 6000" once the stream
// ends.
const std::string kRemainder = "VVVVSS";

// Everything the scripted parts were asked, in order, across threads.
class EventLog {
 public:
  // Locked because in the threaded tests the run's thread logs pipeline events while the test
  // thread calls stop().
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Returns a copy taken under the lock, so a caller compares a snapshot while another thread may
  // still append.
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Mutable so that the const events() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// A one-shot signal whose wait gives up after kBound.
class Signal {
 public:
  void raise() { semaphore_.release(); }
  bool wait() { return semaphore_.try_acquire_for(kBound); }

 private:
  std::binary_semaphore semaphore_{0};
};

// The test pushes chunks into its stream: 'V' voiced (every sample 0.1), 'S' silent (zeros).
class ScriptedSource : public AudioSource {
 public:
  explicit ScriptedSource(EventLog& log) : log_(log) {}

  // Counts every call, so tests can check that the pipeline asks for samples once per run and not
  // at all when start() throws.
  platform::AsyncStream<std::vector<float>> samples() const override {
    ++samplesReads;
    return stream_;
  }
  void start() override {
    // Logged before the rethrow, so a failing start still leaves "start" as the only event.
    log_.add("start");
    if (startError) std::rethrow_exception(startError);
  }
  void stop() noexcept override {
    // Each call is counted; the mid-utterance stop test expects two, its own call and the run's.
    ++stopCalls;
    log_.add("stop");
    stream_.finish();
  }

  // Returns how many chunks the stream accepted.
  int push(const std::string& script) {
    // Each script character becomes one 1000-sample chunk, and the result of yield is added per
    // chunk: two open paused utterances give 24, while after stop() or end() the mid-utterance
    // test expects 0.
    int accepted = 0;
    for (char step : script) {
      accepted += stream_.yield(std::vector<float>(1000, step == 'V' ? 0.1f : 0.0f));
    }
    return accepted;
  }
  // Capture ends by itself.
  void end() { stream_.finish(); }
  // Ends the stream and counts the chunks nobody read.
  int unreadChunks() {
    // The stream is finished first so that next() returns false once the queue drains instead of
    // waiting for more chunks; after a failure on the second of three paused utterances this
    // counts the third utterance's 12 chunks.
    stream_.finish();
    int count = 0;
    while (stream_.next()) ++count;
    return count;
  }

  // When this is null, start() only logs.
  std::exception_ptr startError;
  // Mutable because samples() is const, and atomic because the run's thread increments it while
  // the test thread reads it.
  mutable std::atomic<int> samplesReads = 0;
  std::atomic<int> stopCalls = 0;

 private:
  EventLog& log_;
  platform::AsyncStream<std::vector<float>> stream_;
};

// What a scripted recogniser or translator does on one call.
struct Reply {
  std::string text;
  // When non-null, answer() rethrows it and ignores the text.
  std::exception_ptr error;
};
Reply says(std::string text) {
  return {std::move(text), nullptr};
}
template <class E>
Reply fails(E error) {
  // Any value can be wrapped, not only std exceptions, so the int 42 case reaches the pipeline as
  // a thrown int.
  return {"", std::make_exception_ptr(std::move(error))};
}

// Answers call n with replies[n]; `beforeReply` runs first with the call's index.
class ScriptedReplies {
 public:
  // Call n gets replies[n]; failure cases put their failing reply at index 1.
  std::vector<Reply> replies;
  // Runs on the calling thread before the reply is chosen, so it can block the pipeline inside
  // transcribe or translate.
  std::function<void(std::size_t)> beforeReply;

 protected:
  // The post-increment makes the first call index 0. A call past the script records a non-fatal
  // test failure and returns empty text, so the run goes on and the event log still shows what
  // followed.
  std::string answer() {
    const std::size_t call = calls_++;
    if (beforeReply) beforeReply(call);
    if (call >= replies.size()) {
      ADD_FAILURE() << "unscripted call " << call;
      return "";
    }
    if (replies[call].error) std::rethrow_exception(replies[call].error);
    return replies[call].text;
  }

 private:
  std::size_t calls_ = 0;
};

class ScriptedRecogniser : public Transcribing, public ScriptedReplies {
 public:
  explicit ScriptedRecogniser(EventLog& log) : log_(log) {}
  // The sample count is logged before answer() can throw, which is why a failing recognition still
  // leaves "transcribe 12000" as the last event.
  std::string transcribe(std::span<const float> audio) override {
    log_.add("transcribe " + std::to_string(audio.size()));
    return answer();
  }

 private:
  EventLog& log_;
};

class ScriptedTranslator : public Translating, public ScriptedReplies {
 public:
  explicit ScriptedTranslator(EventLog& log) : log_(log) {}
  // The text is logged exactly as given, so surrounding spaces reach the log unchanged.
  std::string translate(const std::string& text) override {
    log_.add("translate " + text);
    return answer();
  }

 private:
  EventLog& log_;
};

// An error with a description and, optionally, a failure reason.
class ReasonedError : public std::runtime_error, public LocalizedError {
 public:
  // The description becomes what(); a nullopt reason lets a case check the fallback to the
  // description.
  ReasonedError(const std::string& description, std::optional<std::string> reason)
      : std::runtime_error(description), reason_(std::move(reason)) {}
  std::optional<std::string> failureReason() const override { return reason_; }

 private:
  std::optional<std::string> reason_;
};

class SubtitlePipelineTests : public testing::Test {
 protected:
  // Each call builds a fresh Segmenter. The line callback logs "line source|translation" in the
  // same log as the scripted parts, so its position among their events shows when each line was
  // handed out.
  SubtitlePipeline makePipeline() {
    return SubtitlePipeline(source, recogniser, translator, std::make_shared<Segmenter>(kAppConfig),
                            [this](const SubtitleLine& line) {
                              log.add("line " + line.source + "|" + line.translation);
                              lines.push_back(line);
                            });
  }

  // The first recognition raises `recognising`, then waits for `release`.
  void holdFirstRecognition() {
    // Only call 0 blocks. Raising `recognising` tells the test the run is inside transcribe, and
    // the wait is checked, so a test that never raises `release` fails after kBound instead of
    // hanging.
    recogniser->beforeReply = [this](std::size_t call) {
      if (call != 0) return;
      recognising.raise();
      EXPECT_TRUE(release.wait());
    };
  }

  // Declared before the scripted parts because they are built from a reference to it, and members
  // are initialised in declaration order.
  EventLog log;
  Signal recognising, release;
  std::vector<SubtitleLine> lines;  // written by the run only
  std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>(log);
  std::shared_ptr<ScriptedRecogniser> recogniser = std::make_shared<ScriptedRecogniser>(log);
  std::shared_ptr<ScriptedTranslator> translator = std::make_shared<ScriptedTranslator>(log);
};

// One utterance is cut at the pause (12000 samples), one at the 2 s limit (32000) and one is
// flushed at stream end (6000). Each goes through transcribe, translate and line before the next
// starts, and stop comes last.
TEST_F(SubtitlePipelineTests, CutsRecognisesTranslatesAndHandsOutInOrderThenStops) {
  recogniser->replies = {says("one"), says("two"), says("three")};
  translator->replies = {says("eins"), says("zwei"), says("drei")};
  source->push(kPausedUtterance + kLongUtterance + kRemainder);
  source->end();

  // run() returns on the test thread because the stream was ended before it started.
  makePipeline().run();

  EXPECT_EQ(log.events(), (std::vector<std::string>{
                              "start", "transcribe 12000", "translate one", "line one|eins",
                              "transcribe 32000", "translate two", "line two|zwei",
                              "transcribe 6000", "translate three", "line three|drei", "stop"}));
  EXPECT_EQ(lines,
            (std::vector<SubtitleLine>{{"one", "eins"}, {"two", "zwei"}, {"three", "drei"}}));
  EXPECT_EQ(source->samplesReads.load(), 1);
}

TEST_F(SubtitlePipelineTests, FailingStartIsPassedOnUnchangedAndNothingElseHappens) {
  struct CaptureError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  source->startError = std::make_exception_ptr(CaptureError("no monitor source"));
  // If the pipeline read these chunks after the failed start, transcribe events would follow
  // "start".
  source->push(kPausedUtterance);

  SubtitlePipeline pipeline = makePipeline();
  try {
    pipeline.run();
    FAIL() << "run() returned";
  } catch (const CaptureError& error) {
    EXPECT_STREQ(error.what(), "no monitor source");
  }
  EXPECT_EQ(log.events(), std::vector<std::string>{"start"});
  EXPECT_EQ(source->samplesReads.load(), 0);
  EXPECT_EQ(source->stopCalls.load(), 0);
}

TEST_F(SubtitlePipelineTests, StreamEndingWithoutChunksStopsTheSourceOnce) {
  source->end();
  makePipeline().run();
  EXPECT_EQ(log.events(), (std::vector<std::string>{"start", "stop"}));
}

TEST_F(SubtitlePipelineTests, ChunksThatMakeNoUtteranceNeverReachTheRecogniser) {
  // Leading silence, sound too short before a pause, and a 0.25 s remainder at the end.
  source->push(
      "SSSSSSSSSS"
      "VVVVSSSSSSS"
      "VVVV");
  source->end();
  makePipeline().run();
  EXPECT_EQ(log.events(), (std::vector<std::string>{"start", "stop"}));
}

// Text made only of whitespace, including U+3000 and U+2028, is never translated; " word " keeps
// its spaces in both translate and the line.
TEST_F(SubtitlePipelineTests, BlankTextIsSkippedAndOtherTextGoesOnUntrimmed) {
  recogniser->replies = {says(" \n"), says("\u3000\u2028"), says(" word ")};
  translator->replies = {says(" palabra ")};
  source->push(kPausedUtterance + kPausedUtterance + kPausedUtterance);
  source->end();

  makePipeline().run();

  EXPECT_EQ(log.events(), (std::vector<std::string>{"start", "transcribe 12000", "transcribe 12000",
                                                    "transcribe 12000", "translate  word ",
                                                    "line  word | palabra ", "stop"}));
}

// The failure reply is placed at call index 1 of the recogniser or the translator; `expected` is
// compared with == and `description` with what().
struct FailureCase {
  const char* name;
  bool recogniserFails;  // else the translator
  Reply failure;
  SubtitlePipelineError expected;
  const char* description;
};

// Prints only the name, so gtest shows the case and not the bytes of its fields.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class SubtitlePipelineFailureTests : public SubtitlePipelineTests,
                                     public testing::WithParamInterface<FailureCase> {};

// The second of three utterances fails: the run ends at once with the wrapped reason, leaves the
// source running with the third utterance's chunks unread, and hands out nothing more.
TEST_P(SubtitlePipelineFailureTests, FailureEndsTheRunWrappedWithItsReason) {
  const FailureCase& c = GetParam();
  recogniser->replies = {says("one"), c.recogniserFails ? c.failure : says("two")};
  // Index 1 here is only reached when the recogniser answers its second call, so it matters only
  // for the translator cases.
  translator->replies = {says("eins"), c.failure};
  // The stream is left open, so run() can only return by throwing.
  source->push(kPausedUtterance + kPausedUtterance + kPausedUtterance);

  SubtitlePipeline pipeline = makePipeline();
  try {
    pipeline.run();
    FAIL() << "run() returned";
  } catch (const SubtitlePipelineError& error) {
    EXPECT_EQ(error, c.expected) << error.reason();
    EXPECT_STREQ(error.what(), c.description);
  }
  const std::string lastEvent = c.recogniserFails ? "transcribe 12000" : "translate two";
  EXPECT_EQ(log.events().back(), lastEvent);
  EXPECT_EQ(lines, (std::vector<SubtitleLine>{{"one", "eins"}}));
  EXPECT_EQ(source->stopCalls.load(), 0);
  // Only the third utterance's 12 chunks remain, so the run read nothing past the failing
  // utterance.
  EXPECT_EQ(source->unreadChunks(), 12);
}

using Case = SubtitlePipelineError::Case;
// Together the cases fix the error's reason: failureReason() when present, otherwise what(),
// "CancellationError" for a platform cancellation and "unknown error" for a non-std value. what()
// prefixes the reason with the stage.
INSTANTIATE_TEST_SUITE_P(
    Failures, SubtitlePipelineFailureTests,
    testing::Values(FailureCase{"RecogniserWithReason",
                                true,
                                fails(ReasonedError("The model could not run.",
                                                    "model file missing")),
                                {Case::transcription, "model file missing"},
                                "Speech recognition failed: model file missing"},
                    FailureCase{"RecogniserWithoutReason",
                                true,
                                fails(std::runtime_error("decoder broke")),
                                {Case::transcription, "decoder broke"},
                                "Speech recognition failed: decoder broke"},
                    FailureCase{"RecogniserCancelledInside",
                                true,
                                fails(platform::CancellationError()),
                                {Case::transcription, "CancellationError"},
                                "Speech recognition failed: CancellationError"},
                    FailureCase{"TranslatorWithReason",
                                false,
                                fails(ReasonedError("failed", "Offline models not available")),
                                {Case::translation, "Offline models not available"},
                                "Translation failed: Offline models not available"},
                    FailureCase{"TranslatorWithoutReason",
                                false,
                                fails(ReasonedError("The pack is not installed.", std::nullopt)),
                                {Case::translation, "The pack is not installed."},
                                "Translation failed: The pack is not installed."},
                    FailureCase{"TranslatorThrowsANonStandardValue",
                                false,
                                fails(42),
                                {Case::translation, "unknown error"},
                                "Translation failed: unknown error"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Even after the stream has ended, a failure on the 6000-sample flushed utterance throws and
// leaves stop() uncalled.
TEST_F(SubtitlePipelineTests, FailureOnTheFlushedRemainderLeavesTheSourceRunning) {
  recogniser->replies = {says("tail")};
  translator->replies = {fails(std::runtime_error("offline"))};
  source->push(kRemainder);
  source->end();

  SubtitlePipeline pipeline = makePipeline();
  EXPECT_THROW(pipeline.run(), SubtitlePipelineError);
  EXPECT_EQ(log.events().back(), "translate tail");
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(source->stopCalls.load(), 0);
}

// Chunks that arrive while an utterance is being recognised wait in the stream; the next
// utterance is taken only once the previous line has been handed out.
TEST_F(SubtitlePipelineTests, OneUtteranceAtATimeWhileLaterChunksWait) {
  recogniser->replies = {says("one"), says("two"), says("three")};
  holdFirstRecognition();
  translator->replies = {says("eins"), says("zwei"), says("drei")};
  SubtitlePipeline pipeline = makePipeline();
  // The run goes on its own task so the test can push chunks while the run waits for them.
  platform::Task<> run([&] { pipeline.run(); });

  source->push(kPausedUtterance);
  ASSERT_TRUE(recognising.wait());
  // All 24 chunks are accepted while the first recognition is held, so they are queued rather than
  // dropped.
  EXPECT_EQ(source->push(kPausedUtterance + kPausedUtterance), 24);
  source->end();
  // Released only after end(), so both later utterances are queued before the first one finishes.
  release.raise();

  ASSERT_TRUE(run.waitFor(kBound));
  // Calling value() lets an error from the run reach this test.
  run.value();
  EXPECT_EQ(log.events(), (std::vector<std::string>{
                              "start", "transcribe 12000", "translate one", "line one|eins",
                              "transcribe 12000", "translate two", "line two|zwei",
                              "transcribe 12000", "translate three", "line three|drei", "stop"}));
}

// Cancelling the run's task ends the stream after the queued chunks: the remainder is handed
// out and the source stopped, as at a normal end.
TEST_F(SubtitlePipelineTests, CancelledRunFlushesAndStopsTheSource) {
  recogniser->replies = {says("tail")};
  translator->replies = {says("Schwanz")};
  SubtitlePipeline pipeline = makePipeline();
  platform::Task<> run([&] { pipeline.run(); });

  source->push(kRemainder);
  // Cancelled straight after the push, so the remainder is still queued and must be flushed as
  // "tail".
  run.cancel();

  ASSERT_TRUE(run.waitFor(kBound));
  EXPECT_NO_THROW(run.value());
  EXPECT_EQ(lines, (std::vector<SubtitleLine>{{"tail", "Schwanz"}}));
  EXPECT_EQ(source->stopCalls.load(), 1);
}

// What the application does to end a live run: cancel the run's task and stop capture, here while
// an utterance is being recognised. The run finishes that utterance and what was already queued,
// then ends normally; capture that stopped meanwhile takes a second stop() without harm.
TEST_F(SubtitlePipelineTests, CallerStoppingCaptureMidUtteranceEndsTheRun) {
  recogniser->replies = {says("one"), says("tail")};
  holdFirstRecognition();
  translator->replies = {says("eins"), says("Schwanz")};
  SubtitlePipeline pipeline = makePipeline();
  platform::Task<> run([&] { pipeline.run(); });

  source->push(kPausedUtterance);
  ASSERT_TRUE(recognising.wait());
  source->push(kRemainder);
  run.cancel();
  // The caller's stop() finishes the stream while recognition is held; the run later stops the
  // source again.
  source->stop();
  EXPECT_EQ(source->push(kPausedUtterance), 0) << "a stopped source delivers nothing more";
  release.raise();

  ASSERT_TRUE(run.waitFor(kBound));
  EXPECT_NO_THROW(run.value());
  EXPECT_EQ(lines, (std::vector<SubtitleLine>{{"one", "eins"}, {"tail", "Schwanz"}}));
  // One stop() from the test and one from the run.
  EXPECT_EQ(source->stopCalls.load(), 2);
}

// Equality needs both the same case and the same reason; the static_assert keeps the type out of
// the LocalizedError hierarchy.
TEST(SubtitlePipelineErrorTests, EqualWhenSameCaseAndReason) {
  const SubtitlePipelineError recognition(Case::transcription, "x");
  EXPECT_EQ(recognition, SubtitlePipelineError(Case::transcription, "x"));
  EXPECT_FALSE(recognition == SubtitlePipelineError(Case::transcription, "y"));
  EXPECT_FALSE(recognition == SubtitlePipelineError(Case::translation, "x"));
  static_assert(!std::is_base_of_v<LocalizedError, SubtitlePipelineError>,
                "the error offers no failure reason of its own");
}

TEST(PipelineStateTests, EqualWhenSameCaseAndForErrorSameMessage) {
  EXPECT_EQ(PipelineState::running(), PipelineState::running());
  EXPECT_EQ(PipelineState::error("denied"), PipelineState::error("denied"));
  EXPECT_NE(PipelineState::error("denied"), PipelineState::error("failed"));
  // An error with empty text still differs from idle, so the case alone separates them.
  EXPECT_NE(PipelineState::error(""), PipelineState::idle());
  EXPECT_NE(PipelineState::idle(), PipelineState::requestingPermission());
}

}  // namespace
}  // namespace quibrant
