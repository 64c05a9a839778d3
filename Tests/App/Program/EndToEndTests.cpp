// Subtitles of what the computer plays, from a first start of the program to its quit, and a
// translation server that dies under a live run.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ProgramSession.h"
#include "Support/Audio/AudioFixtures.h"

namespace programtest {
namespace {

// Korean, English and Indonesian phrases spoken by espeak-ng, each 1.2 to 1.9 s long.
constexpr std::pair<const char*, const char*> kSpoken[] = {
    {"ko", "안녕하세요 여러분"},
    {"en", "hello and good morning everyone"},
    {"id", "selamat pagi semuanya"}};

class EndToEnd : public ProgramSession {
 protected:
  // All the phrases, each followed by 0.8 s of silence, one after the other in one file.
  fs::path phrases() const {
    std::vector<std::string> sox = {"sox"};
    for (size_t i = 0; i < std::size(kSpoken); ++i) {
      const auto [voice, words] = kSpoken[i];
      const std::string name = "phrase" + std::to_string(i);
      sox.push_back(speech(name, voice, words).string());
      const double seconds = lengthOf(user.file(name + "-speech.wav"));
      EXPECT_TRUE(seconds >= 1.2 && seconds <= 1.9) << words << ": " << seconds << " s";
    }
    const fs::path all = user.file("phrases.wav");
    sox.push_back(all.string());
    EXPECT_EQ(testsupport::runProcess(sox, 30s), 0);
    return all;
  }
};

// Each "whisper.transcribe" line with the sample count it names, and the text recognised.
struct Recognition {
  size_t samples = 0;
  std::string text;
};
std::vector<Recognition> recognitions(const std::string& log, size_t from) {
  std::vector<Recognition> found;
  const std::regex asked(R"(whisper\.transcribe: (\d+) samples, language='ko')");
  const std::regex answered(R"(whisper\.transcribe -> '(.*)'$)");
  const auto lines = linesOf(log);
  for (size_t i = from; i < lines.size(); ++i) {
    std::smatch match;
    if (std::regex_search(lines[i], match, asked))
      found.push_back({std::stoul(match[1].str()), {}});
    else if (std::regex_search(lines[i], match, answered) && !found.empty())
      found.back().text = match[1].str();
  }
  return found;
}

TEST_F(EndToEnd, FromAFirstStartToSubtitlesOfPlayedSpeechAndAQuit) {
  ASSERT_NO_FATAL_FAILURE(startLiveRun());

  // The speech is cut at most every 2 s; each phrase is one utterance of more than a second.
  const fs::path spoken = phrases();
  const fs::path speech = asWav(testsupport::speechFixture());
  ASSERT_FALSE(HasFailure());
  const size_t before = linesOf(logText()).size();
  ASSERT_NO_FATAL_FAILURE(play(speech));
  waitForQuiet();
  const size_t afterSpeech = linesOf(logText()).size();
  ASSERT_NO_FATAL_FAILURE(play(spoken));
  waitForQuiet();
  const fs::path screenshot = fs::path(QUIBRANT_BUILD_DIR) / "end-to-end.png";
  fs::remove(screenshot);
  EXPECT_EQ(testsupport::runProcess({"import", "-window", "root", screenshot.string()}, 30s,
                                    {{"DISPLAY", display.name()}}),
            0);
  EXPECT_TRUE(fs::exists(screenshot));

  ASSERT_NO_FATAL_FAILURE(stopAndQuit());

  // In order: download and preparation, the start, then the utterances.
  const std::string text = logText();
  size_t at = 0;
  for (const char* step :
       {"whisper.download: resolving model 'base'", "whisper.download: model available",
        "whisper.load: model ready", "speech model prepared: ",
        "AppModel.start: opening overlay + running pipeline", "whisper.transcribe: "}) {
    const size_t found = text.find(step, at);
    ASSERT_NE(found, std::string::npos) << "\"" << step << "\" missing or out of order:\n" << text;
    at = found;
  }
  const auto heard = recognitions(text, before);
  EXPECT_GE(heard.size(), 5u + 3u) << text;  // 11 s of speech cut at most every 2 s, 3 phrases
  const auto phrasesHeard = recognitions(text, afterSpeech);
  ASSERT_EQ(phrasesHeard.size(), 3u) << text;
  for (const auto& recognition : phrasesHeard) {
    EXPECT_GT(recognition.samples, 16000u);
    EXPECT_LT(recognition.samples, 16000u * 5 / 2);
  }
  for (const auto& recognition : heard) {
    EXPECT_EQ(recognition.text, "Hello") << recognition.samples << " samples";
    if (recognition.text.empty()) continue;
    const std::string subtitle =
        "SUBTITLE source='" + recognition.text + "' translated='en: " + recognition.text + "'";
    EXPECT_NE(text.find(subtitle), std::string::npos) << "no line \"" << subtitle << "\"";
  }
  size_t nonEmpty = 0;
  for (const auto& recognition : heard) nonEmpty += !recognition.text.empty();
  EXPECT_EQ(count("SUBTITLE source='"), nonEmpty);
}

// However short, what is said becomes a subtitle: a word of 0.4 s, and the end of a phrase of
// 2.4 s that the segmenter cuts after 2 s, each followed by a pause, are utterances of less than a
// second with the pause.
TEST_F(EndToEnd, AShortWordAndTheEndOfALongPhraseEachBecomeASubtitle) {
  const fs::path word = speech("word", "en", "yes", 0.4);
  const fs::path longPhrase = speech("long", "en", "hello and good morning to everyone here", 2.4);
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(startLiveRun());
  const size_t before = linesOf(logText()).size();
  ASSERT_NO_FATAL_FAILURE(play(word));
  waitForQuiet();
  ASSERT_NO_FATAL_FAILURE(play(longPhrase));
  waitForQuiet();
  ASSERT_NO_FATAL_FAILURE(stopAndQuit());

  const std::string text = logText();
  const auto heard = recognitions(text, before);
  ASSERT_EQ(heard.size(), 3u) << text;
  EXPECT_LT(heard[0].samples, 16000u) << "the word";
  EXPECT_GE(heard[1].samples, 32000u) << "the phrase's first two seconds";
  EXPECT_LT(heard[2].samples, 16000u) << "the end of the phrase";
  for (const auto& recognition : heard)
    EXPECT_EQ(recognition.text, "Hello") << recognition.samples << " samples";
  EXPECT_EQ(count("SUBTITLE source='Hello' translated='en: Hello'"), 3u) << text;
}

// The translation server dies during a live run: the run ends with the failure, and the panel
// offers to retry the translation, which fails while the server is away. Once it is back, Return
// prepares the translation again and the next Return brings the live run back.
TEST_F(EndToEnd, ATranslationServerThatDiesEndsTheRunUntilItIsBackAndRetried) {
  const fs::path spoken = speech("phrase", kSpoken[1].first, kSpoken[1].second);
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(startLiveRun());

  translation->stop();
  ASSERT_NO_FATAL_FAILURE(play(spoken));
  ASSERT_TRUE(logShows("pipeline.run failed: Translation failed: The translation server at " +
                           translation->baseUrl() + " cannot be reached",
                       1, 30s));
  EXPECT_EQ(count("SUBTITLE source='"), 0u);
  ASSERT_TRUE(waitUntil([&] { return overlayWindows().empty(); }, 10s))
      << "the overlay is still mapped after the failure";
  // Return now retries the translation, not the run.
  ASSERT_TRUE(pressReturnUntil("prepareTranslation failed for Korean → English: "));
  EXPECT_EQ(count("AppModel.start: "), 1u);

  translation->start();
  ASSERT_TRUE(pressReturnUntil("translation session prepared for Korean → English"));
  ASSERT_TRUE(pressReturnUntil("AppModel.start: opening overlay + running pipeline"));
  ASSERT_TRUE(waitUntil([&] { return !overlayWindows().empty(); }, 10s))
      << "no mapped override-redirect window after the restart";
  ASSERT_NO_FATAL_FAILURE(play(spoken));
  EXPECT_TRUE(logShows("SUBTITLE source='Hello' translated='en: Hello'", 1, 30s));
  ASSERT_NO_FATAL_FAILURE(stopAndQuit());
}

}  // namespace
}  // namespace programtest
