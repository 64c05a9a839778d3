/*
 * Drives the built program as a child process on a private display and sound server. It observes
 * the program only through its debug log, X window queries and its exit status. SetUp skips when
 * pulseaudio is unavailable, starts a translation server in which each of three languages
 * translates to the other two, and records the hub endpoint. launch creates the user's folders and
 * starts the program with environment() pointing every folder, the log, both servers and the
 * display into the test's folder. The helpers poll, so log counts are taken before acting and
 * compared after; startLiveRun and stopAndQuit give the Return presses and close request the panel
 * needs, in order.
 */
#include "ProgramSession.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "CloseRequest.h"

namespace programtest {

using testsupport::ChildProcess;

namespace {

// The standard output of `arguments`, run with a bound.
std::string outputOf(const std::vector<std::string>& arguments, const fs::path& scratch,
                     const std::map<std::string, std::string>& environment) {
  // The command runs under `sh -c` with its output redirected to the scratch file. The trailing
  // "sh" becomes $0, so the arguments reach "$@" unchanged. A nonzero exit yields an empty string.
  std::vector<std::string> shell = {"sh", "-c", "\"$@\" >" + scratch.string(), "sh"};
  shell.insert(shell.end(), arguments.begin(), arguments.end());
  if (testsupport::runProcess(shell, 10s, environment) != 0) return {};
  return readFile(scratch);
}

}  // namespace

// `done` is checked at least once, even with a zero bound, and then every 50 ms. A check that
// succeeds just after the deadline still counts as success.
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

// std::getline drops each newline, so a trailing newline adds no empty line, and empty text gives
// no lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void ProgramSession::SetUp() {
  if (!sound.available()) GTEST_SKIP() << "pulseaudio cannot run here";
  translation = std::make_unique<testsupport::TranslationTestServer>(
      std::map<std::string, std::vector<std::string>>{
          {"ko", {"en", "id"}}, {"en", {"ko", "id"}}, {"id", {"ko", "en"}}});
  hubEndpoint = hub.endpoint();
}

void ProgramSession::TearDown() {
  // The panel is closed only while the program still runs; this does not wait for the program to
  // end.
  if (program && !program->wait(0ms)) closePanel();
}

std::map<std::string, std::string> ProgramSession::environment() const {
  return {{"HOME", (user.path() / "home").string()},
          {"XDG_CONFIG_HOME", (user.path() / "config").string()},
          {"XDG_DATA_HOME", (user.path() / "data").string()},
          {"XDG_CACHE_HOME", (user.path() / "cache").string()},
          {"XDG_STATE_HOME", (user.path() / "state").string()},
          {"XDG_RUNTIME_DIR", (user.path() / "runtime").string()},
          {"QUIBRANT_DEBUG_LOG", log().string()},
          {"QUIBRANT_TRANSLATION_URL", translation->baseUrl()},
          {"HF_ENDPOINT", hubEndpoint},
          {"PULSE_SERVER", sound.address()},
          {"DISPLAY", display.name()}};
}

// This counts lines that contain the needle, not occurrences: a line holding it twice counts once.
size_t ProgramSession::count(const std::string& needle) const {
  size_t n = 0;
  for (const auto& line : linesOf(logText())) n += line.find(needle) != std::string::npos;
  return n;
}

::testing::AssertionResult ProgramSession::logShows(const std::string& needle, size_t times,
                                                    std::chrono::milliseconds bound) const {
  // The log must reach at least `times` matching lines within the bound. On failure, the message
  // gives the final count and the whole log.
  if (waitUntil([&] { return count(needle) >= times; }, bound))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the log shows \"" << needle << "\" " << count(needle)
                                       << " times, not " << times << ":\n"
                                       << logText();
}

fs::path ProgramSession::modelStore() const {
  return user.path() / "data" / "Quibrant" / "models" / "dereridide" / "telvari-coreml";
}

std::unique_ptr<ChildProcess> ProgramSession::launch(const std::string& name) {
  for (const char* folder : {"home", "config", "data", "cache", "state", "runtime"})
    fs::create_directories(user.path() / folder);
  // The runtime folder is made owner-only, as the XDG runtime directory requires.
  fs::permissions(user.path() / "runtime", fs::perms::owner_all);
  // No platform chosen: under X the program picks xcb by itself.
  std::vector<std::string> command = {"env", "-u", "QT_QPA_PLATFORM"};
  auto variables = environment();
  // A change with a value overrides the variable. A change without one removes it from the map and
  // also passes `-u` to env, so an inherited value is unset too.
  for (const auto& [variable, value] : environmentChanges) {
    if (value) {
      variables[variable] = *value;
    } else {
      variables.erase(variable);
      command.insert(command.end(), {"-u", variable});
    }
  }
  command.push_back(QUIBRANT_PROGRAM);
  return std::make_unique<ChildProcess>(command, variables, user.file(name + ".out").string());
}

std::string ProgramSession::displayOutput(const std::vector<std::string>& arguments) const {
  return outputOf(arguments, user.file("display-output"), {{"DISPLAY", display.name()}});
}

std::vector<std::string> ProgramSession::panelWindows() const {
  // The title is anchored on both ends, so only visible windows named exactly Vantorel match.
  return linesOf(displayOutput({"xdotool", "search", "--onlyvisible", "--name", "^Vantorel$"}));
}

// This polls for up to 10 s and returns the first matching window id, or an empty string if none
// appears.
std::string ProgramSession::panelWindow() const {
  std::string id;
  waitUntil(
      [&] {
        const auto windows = panelWindows();
        if (!windows.empty()) id = windows.front();
        return !id.empty();
      },
      10s);
  return id;
}

void ProgramSession::pressReturn() {
  const std::string window = panelWindow();
  ASSERT_FALSE(window.empty()) << "no visible window titled Vantorel";
  const std::map<std::string, std::string> x = {{"DISPLAY", display.name()}};
  // `--sync` waits until the window has focus, so the key that follows goes to the panel.
  ASSERT_EQ(testsupport::runProcess({"xdotool", "windowfocus", "--sync", window}, 10s, x), 0);
  ASSERT_EQ(testsupport::runProcess({"xdotool", "key", "Return"}, 10s, x), 0);
}

::testing::AssertionResult ProgramSession::pressReturnUntil(const std::string& needle) {
  // The count is taken before the first press, so only new lines count. The loop makes up to 10
  // presses, each followed by up to 3 s of waiting, which bounds it at about 30 s.
  const size_t seen = count(needle);
  for (int attempt = 0; attempt < 10; ++attempt) {
    pressReturn();
    if (waitUntil([&] { return count(needle) > seen; }, 3s)) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "Return never led to \"" << needle << "\":\n"
                                       << logText();
}

// Each step waits on the log line of the one before: the access check, then Return to download and
// prepare both models, then Return to start capture and show the overlay.
void ProgramSession::startLiveRun() {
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

void ProgramSession::stopAndQuit() {
  // During a live run, this Return stops it; the overlay must unmap before the panel is closed.
  pressReturn();
  ASSERT_TRUE(waitUntil([&] { return overlayWindows().empty(); }, 10s))
      << "the overlay is still mapped after the stop";
  closePanel();
  const auto status = program->wait(20s);
  ASSERT_TRUE(status.has_value()) << "the program did not end after the quit";
  EXPECT_EQ(*status, 0) << readFile(user.file("program.out"));
}

void ProgramSession::closePanel() {
  const std::string window = panelWindow();
  if (window.empty()) return;
  // The id is read in base 10, and the result of the close request is not checked here.
  requestClose(display.name(), std::stoul(window));
}

void ProgramSession::quitAndExpectEnd(const std::string& moment) {
  const std::string window = panelWindow();
  ASSERT_FALSE(window.empty()) << "no visible window titled Vantorel";
  // The clock starts just before the close request, so the reported time covers only the program's
  // own shutdown.
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(requestClose(display.name(), std::stoul(window)));
  // Generous: the figure that matters is the one reported.
  const auto status = program->wait(30s);
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked);
  ASSERT_TRUE(status.has_value()) << "the program still runs 30 s after the close " << moment;
  EXPECT_EQ(*status, 0) << readFile(user.file("program.out"));
  // The log must never report that a task failed to stop during the quit.
  EXPECT_EQ(count("quit: a task did not stop"), 0u) << logText();
  std::printf("the program ended %.2f s after the close %s\n", took.count(), moment.c_str());
  RecordProperty("quit_seconds", std::to_string(took.count()));
}

std::vector<std::string> ProgramSession::overlayWindows() const {
  std::vector<std::string> found;
  // The pattern takes the hex id from each indented child line of the root listing.
  const std::regex child(R"(^\s+(0x[0-9a-f]+) )");
  // Each child costs one more xwininfo run; only windows that are both override-redirect and
  // viewable are returned.
  for (const auto& line : linesOf(displayOutput({"xwininfo", "-root", "-children"}))) {
    std::smatch match;
    if (!std::regex_search(line, match, child)) continue;
    const std::string info = displayOutput({"xwininfo", "-id", match[1].str(), "-stats", "-wm"});
    if (info.find("Override Redirect State: yes") != std::string::npos &&
        info.find("Map State: IsViewable") != std::string::npos)
      found.push_back(match[1].str());
  }
  return found;
}

void ProgramSession::play(const fs::path& file) {
  auto player = sound.play(file);
  // This blocks until paplay ends, for up to 60 s, and requires exit status 0.
  const auto status = player->wait(60s);
  ASSERT_TRUE(status.has_value()) << "paplay did not end";
  ASSERT_EQ(*status, 0) << "paplay could not play " << file;
}

fs::path ProgramSession::asWav(const fs::path& file) const {
  // The output is named after the input's stem, so two inputs with the same stem share one file.
  const fs::path wav = user.file(file.stem().string() + ".wav");
  EXPECT_EQ(testsupport::runProcess(
                {"sox", file.string(), "-r", "16000", "-c", "1", "-b", "16", wav.string()}, 30s),
            0);
  return wav;
}

// The result is cached by its final name, so a second call with the same name returns the first
// file. espeak-ng output is converted to 16 kHz mono and trimmed of leading silence; reversing,
// trimming and reversing back then removes trailing silence too. With `seconds`, the tempo factor
// is the current length divided by the target, so 1.6 s to 0.4 s gives 4.0. The result is trimmed
// to the target and must lie within 0.03 s of it. The shared 0.8 s silence is appended last.
fs::path ProgramSession::speech(const std::string& name, const char* voice, const char* words,
                                std::optional<double> seconds) const {
  const fs::path raw = user.file(name + "-raw.wav");
  const fs::path cut = user.file(name + "-cut.wav");
  const fs::path alone = user.file(name + "-speech.wav");
  const fs::path spoken = user.file(name + ".wav");
  if (fs::exists(spoken)) return spoken;
  EXPECT_EQ(testsupport::runProcess({"espeak-ng", "-v", voice, "-w", raw.string(), words}, 30s), 0);
  EXPECT_EQ(testsupport::runProcess(
                {"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", cut.string(), "silence",
                 "1", "0.02", "1%", "reverse", "silence", "1", "0.02", "1%", "reverse"},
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

double ProgramSession::lengthOf(const fs::path& file) const {
  // The "0" prefix makes empty output parse as 0, while "1.5" becomes "01.5", which is still 1.5.
  return std::stod("0" + outputOf({"soxi", "-D", file.string()}, user.file("length"), {}));
}

// The file is created once per user folder and reused: 0.8 s of 16 kHz mono, 16-bit silence.
fs::path ProgramSession::silence() const {
  const fs::path file = user.file("silence.wav");
  if (!fs::exists(file)) {
    EXPECT_EQ(testsupport::runProcess({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16",
                                       file.string(), "trim", "0", "0.8"},
                                      30s),
              0);
  }
  return file;
}

// This returns once 2 s pass without a new transcribe line, or after 30 s, with no result either
// way. For example, lines at 1 s and 3 s make it return at about 5 s.
void ProgramSession::waitForQuiet() const {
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

}  // namespace programtest
