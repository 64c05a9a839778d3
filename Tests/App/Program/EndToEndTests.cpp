// The whole program as a person runs it: under a private X display, with a private sound server
// whose null sink is the default output, a hub serving as "base" the tiny checkpoint changed to
// say "Hello" to everything, and a translation server. Only the keyboard drives it; the debug log
// and the screen are what is read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../Views/XvfbDisplay.h"
#include "CheckpointHub.h"
#include "CloseRequest.h"
#include "Support/Audio/AudioFixtures.h"
#include "Support/Audio/PrivateSoundServer.h"
#include "Support/Files/TemporaryFolder.h"
#include "Support/Net/TranslationTestServer.h"
#include "Support/Process/ChildProcess.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
namespace fs = std::filesystem;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The standard output of `arguments`, run with a bound.
std::string outputOf(const std::vector<std::string>& arguments, const fs::path& scratch,
                     const std::map<std::string, std::string>& environment) {
  std::vector<std::string> shell = {"sh", "-c", "\"$@\" >" + scratch.string(), "sh"};
  shell.insert(shell.end(), arguments.begin(), arguments.end());
  if (testsupport::runProcess(shell, 10s, environment) != 0) return {};
  return readFile(scratch);
}

constexpr std::int64_t kHello = 2425;  // the token " Hello"

// The servers a user's desktop offers, each private to the test, and the user's fresh folders.
class EndToEnd : public ::testing::Test {
 protected:
  using Pairs = std::map<std::string, std::vector<std::string>>;
  static Pairs pairs() {
    return {{"ko", {"en", "id"}}, {"en", {"ko", "id"}}, {"id", {"ko", "en"}}};
  }

  void SetUp() override {
    if (!sound.available()) GTEST_SKIP() << "pulseaudio cannot run here";
    translation = std::make_unique<testsupport::TranslationTestServer>(pairs());
    x = {{"DISPLAY", display.name()}};
  }
  void TearDown() override {
    if (program && !program->wait(0ms)) closePanel();
  }

  std::map<std::string, std::string> environment() const {
    return {{"HOME", (user.path() / "home").string()},
            {"XDG_CONFIG_HOME", (user.path() / "config").string()},
            {"XDG_DATA_HOME", (user.path() / "data").string()},
            {"XDG_CACHE_HOME", (user.path() / "cache").string()},
            {"XDG_STATE_HOME", (user.path() / "state").string()},
            {"XDG_RUNTIME_DIR", (user.path() / "runtime").string()},
            {"QUIBRANT_DEBUG_LOG", log().string()},
            {"QUIBRANT_TRANSLATION_URL", translation->baseUrl()},
            {"HF_ENDPOINT", hub.endpoint()},
            {"PULSE_SERVER", sound.address()},
            {"DISPLAY", display.name()}};
  }
  fs::path log() const { return user.file("quib.log"); }
  std::string logText() const { return readFile(log()); }
  size_t count(const std::string& needle) const {
    size_t n = 0;
    for (const auto& line : linesOf(logText())) n += line.find(needle) != std::string::npos;
    return n;
  }
  ::testing::AssertionResult logShows(const std::string& needle, size_t times = 1,
                                      std::chrono::milliseconds bound = 60s) const {
    if (waitUntil([&] { return count(needle) >= times; }, bound))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the log shows \"" << needle << "\" " << count(needle)
                                         << " times, not " << times << ":\n"
                                         << logText();
  }

  void start() {
    for (const char* folder : {"home", "config", "data", "cache", "state", "runtime"})
      fs::create_directories(user.path() / folder);
    fs::permissions(user.path() / "runtime", fs::perms::owner_all);
    // No platform chosen: under X the program picks xcb by itself.
    program = std::make_unique<ChildProcess>(
        std::vector<std::string>{"env", "-u", "QT_QPA_PLATFORM", QUIBRANT_PROGRAM}, environment());
  }
  std::string panelWindow() const {
    std::string id;
    waitUntil(
        [&] {
          const auto lines = linesOf(outputOf(
              {"xdotool", "search", "--onlyvisible", "--name", "^Vantorel$"}, user.file("ids"), x));
          if (!lines.empty()) id = lines.front();
          return !id.empty();
        },
        10s);
    return id;
  }
  // The Return key, typed into the panel as the keyboard would.
  void pressReturn() {
    const std::string window = panelWindow();
    ASSERT_FALSE(window.empty()) << "no visible window titled Vantorel";
    ASSERT_EQ(testsupport::runProcess({"xdotool", "windowfocus", "--sync", window}, 10s, x), 0);
    ASSERT_EQ(testsupport::runProcess({"xdotool", "key", "Return"}, 10s, x), 0);
  }
  // Presses Return until the log shows `needle` once more: a press before the button is
  // enabled does nothing, one after it has been handled would undo it, so each press gets time.
  ::testing::AssertionResult pressReturnUntil(const std::string& needle) {
    const size_t seen = count(needle);
    for (int attempt = 0; attempt < 10; ++attempt) {
      pressReturn();
      if (waitUntil([&] { return count(needle) > seen; }, 3s)) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "Return never led to \"" << needle << "\":\n"
                                         << logText();
  }
  // From a first start to a live run: a fresh user has "Fast" chosen, whose model is the hub's
  // "base". The first Return downloads and prepares it; the translation session is prepared by
  // itself; the next Return starts.
  void startLiveRun() {
    start();
    ASSERT_TRUE(logShows("AppModel.prepare: checking screen access"));
    ASSERT_TRUE(pressReturnUntil("whisper.download: resolving model 'base'"));
    ASSERT_TRUE(logShows("speech model prepared: "));
    ASSERT_TRUE(logShows("translation session prepared for "));
    ASSERT_TRUE(pressReturnUntil("AppModel.start: opening overlay + running pipeline"));
    ASSERT_TRUE(logShows("capture.start: CAPTURE STARTED"));
    ASSERT_TRUE(waitUntil([&] { return !overlayWindows().empty(); }, 10s))
        << "no mapped override-redirect window";
  }
  // Return stops the run, closing the panel quits.
  void stopAndQuit() {
    pressReturn();
    ASSERT_TRUE(waitUntil([&] { return overlayWindows().empty(); }, 10s))
        << "the overlay is still mapped after the stop";
    closePanel();
    const auto status = program->wait(20s);
    ASSERT_TRUE(status.has_value()) << "the program did not end after the quit";
    EXPECT_EQ(*status, 0);
  }
  // Asks the panel to close, as a window manager's close button does.
  void closePanel() {
    const std::string window = panelWindow();
    if (window.empty()) return;
    programtest::requestClose(display.name(), std::stoul(window));
  }
  // The ids of the mapped override-redirect windows of the program.
  std::vector<std::string> overlayWindows() const {
    std::vector<std::string> found;
    const std::regex child(R"(^\s+(0x[0-9a-f]+) )");
    for (const auto& line :
         linesOf(outputOf({"xwininfo", "-root", "-children"}, user.file("tree"), x))) {
      std::smatch match;
      if (!std::regex_search(line, match, child)) continue;
      const std::string info =
          outputOf({"xwininfo", "-id", match[1].str(), "-stats", "-wm"}, user.file("info"), x);
      if (info.find("Override Redirect State: yes") != std::string::npos &&
          info.find("Map State: IsViewable") != std::string::npos)
        found.push_back(match[1].str());
    }
    return found;
  }
  // Plays `file` into the null sink and waits (bounded) until it has been played.
  void play(const fs::path& file) {
    auto player = sound.play(file);
    const auto status = player->wait(60s);
    ASSERT_TRUE(status.has_value()) << "paplay did not end";
    ASSERT_EQ(*status, 0) << "paplay could not play " << file;
  }

  // `file` as 16-bit mono WAV at 16 kHz, which every player takes (not every one reads 24-bit
  // FLAC whole).
  fs::path asWav(const fs::path& file) const {
    const fs::path wav = user.file(file.stem().string() + ".wav");
    EXPECT_EQ(testsupport::runProcess(
                  {"sox", file.string(), "-r", "16000", "-c", "1", "-b", "16", wav.string()}, 30s),
              0);
    return wav;
  }

  // Korean, English and Indonesian phrases spoken by espeak-ng, each 1.2 to 1.9 s long.
  static constexpr std::pair<const char*, const char*> kSpoken[] = {
      {"ko", "안녕하세요 여러분"},
      {"en", "hello and good morning everyone"},
      {"id", "selamat pagi semuanya"}};
  // Phrase `i`, followed by 0.8 s of silence.
  fs::path phrase(size_t i) const {
    const auto [voice, words] = kSpoken[i];
    const fs::path spoken = speech("phrase" + std::to_string(i), voice, words);
    const double seconds = lengthOf(user.file("phrase" + std::to_string(i) + "-speech.wav"));
    EXPECT_TRUE(seconds >= 1.2 && seconds <= 1.9) << words << ": " << seconds << " s";
    return spoken;
  }
  // `words` spoken by espeak-ng without its leading and trailing silence, sped up or slowed down
  // to last `seconds` when given, then 0.8 s of silence; kept as "<name>.wav", the speech alone
  // as "<name>-speech.wav".
  fs::path speech(const std::string& name, const char* voice, const char* words,
                  std::optional<double> seconds = std::nullopt) const {
    const fs::path raw = user.file(name + "-raw.wav");
    const fs::path cut = user.file(name + "-cut.wav");
    const fs::path alone = user.file(name + "-speech.wav");
    const fs::path spoken = user.file(name + ".wav");
    if (fs::exists(spoken)) return spoken;
    EXPECT_EQ(testsupport::runProcess({"espeak-ng", "-v", voice, "-w", raw.string(), words}, 30s),
              0);
    EXPECT_EQ(testsupport::runProcess({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16",
                                       cut.string(), "silence", "1", "0.02", "1%", "reverse",
                                       "silence", "1", "0.02", "1%", "reverse"},
                                      30s),
              0);
    if (seconds) {
      const std::string factor = std::to_string(lengthOf(cut) / *seconds);
      EXPECT_EQ(testsupport::runProcess({"sox", cut.string(), alone.string(), "tempo", "-s", factor,
                                         "trim", "0", std::to_string(*seconds)},
                                        30s),
                0);
      EXPECT_NEAR(lengthOf(alone), *seconds, 0.03) << words;
    } else {
      fs::copy_file(cut, alone);
    }
    EXPECT_EQ(
        testsupport::runProcess({"sox", alone.string(), silence().string(), spoken.string()}, 30s),
        0);
    return spoken;
  }
  double lengthOf(const fs::path& file) const {
    return std::stod("0" + outputOf({"soxi", "-D", file.string()}, user.file("length"), {}));
  }
  // All the phrases, one after the other, in one file.
  fs::path phrases() const {
    std::vector<std::string> sox = {"sox"};
    for (size_t i = 0; i < std::size(kSpoken); ++i) sox.push_back(phrase(i).string());
    const fs::path all = user.file("phrases.wav");
    sox.push_back(all.string());
    EXPECT_EQ(testsupport::runProcess(sox, 30s), 0);
    return all;
  }
  fs::path silence() const {
    const fs::path file = user.file("silence.wav");
    if (!fs::exists(file)) {
      EXPECT_EQ(testsupport::runProcess({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16",
                                         file.string(), "trim", "0", "0.8"},
                                        30s),
                0);
    }
    return file;
  }

  // Waits (bounded) until the program has recognised everything it heard: no new
  // "whisper.transcribe" line for two seconds.
  void waitForQuiet() const {
    size_t seen = count("whisper.transcribe");
    auto still = std::chrono::steady_clock::now();
    waitUntil(
        [&] {
          const size_t now = count("whisper.transcribe");
          if (now != seen) {
            seen = now;
            still = std::chrono::steady_clock::now();
          }
          return std::chrono::steady_clock::now() - still > 2s;
        },
        30s);
  }

  viewtest::XvfbDisplay display;
  testsupport::PrivateSoundServer sound;
  // Says " Hello" to everything it hears, so that every utterance is translated.
  quibrant::test::CheckpointHub hub{kHello};
  std::unique_ptr<testsupport::TranslationTestServer> translation;
  testsupport::TemporaryFolder user;
  std::map<std::string, std::string> x;
  std::unique_ptr<ChildProcess> program;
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
  EXPECT_EQ(testsupport::runProcess({"import", "-window", "root", screenshot.string()}, 30s, x), 0);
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
  const fs::path spoken = phrase(1);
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
