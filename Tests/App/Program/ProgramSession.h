// The whole program as a person runs it: under a private X display, with a private sound server
// whose null sink is the default output, a hub serving as "base" the tiny checkpoint changed to
// say "Hello" to everything, and a translation server. Only the keyboard and the window manager's
// close request drive it; the debug log, the user's folders and the screen are what is read.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../Views/XvfbDisplay.h"
#include "CheckpointHub.h"
#include "Support/Audio/PrivateSoundServer.h"
#include "Support/Files/TemporaryFolder.h"
#include "Support/Net/TranslationTestServer.h"
#include "Support/Process/ChildProcess.h"

namespace programtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);
std::string readFile(const fs::path& path);
std::vector<std::string> linesOf(const std::string& text);

constexpr std::int64_t kHello = 2425;  // the token " Hello"

// The servers a user's desktop offers, each private to the test, and the user's fresh folders.
class ProgramSession : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::map<std::string, std::string> environment() const;
  fs::path log() const { return logFile; }
  std::string logText() const { return readFile(log()); }
  // The number of log lines that hold `needle`.
  size_t count(const std::string& needle) const;
  ::testing::AssertionResult logShows(const std::string& needle, size_t times = 1,
                                      std::chrono::milliseconds bound = 60s) const;
  // Where the user's speech models are kept, and the folder of the model "base" in it.
  fs::path modelStore() const;
  fs::path modelFolder() const { return modelStore() / "openai_whisper-base"; }

  // Starts the program as the user (a fresh one the first time), output to "<name>.out".
  std::unique_ptr<testsupport::ChildProcess> launch(const std::string& name = "program");
  void start() { program = launch(); }
  // The id of the program's visible panel window, or "" when none appears within 10 s.
  std::string panelWindow() const;
  // The ids of all visible windows titled Vantorel.
  std::vector<std::string> panelWindows() const;
  // The Return key, typed into the panel as the keyboard would.
  void pressReturn();
  // Presses Return until the log shows `needle` once more: a press before the button is
  // enabled does nothing, one after it has been handled would undo it, so each press gets time.
  ::testing::AssertionResult pressReturnUntil(const std::string& needle);
  // From a first start to a live run: a fresh user has "Fast" chosen, whose model is the hub's
  // "base". The first Return downloads and prepares it; the translation session is prepared by
  // itself; the next Return starts.
  void startLiveRun();
  // Return stops the run, closing the panel quits.
  void stopAndQuit();
  // Asks the panel to close, as a window manager's close button does.
  void closePanel();
  // Closes the panel and expects the program to end with status 0; the time it took is reported.
  void quitAndExpectEnd(const std::string& moment);
  // The ids of the mapped override-redirect windows of the program.
  std::vector<std::string> overlayWindows() const;
  // Plays `file` into the null sink and waits (bounded) until it has been played.
  void play(const fs::path& file);
  // `file` as 16-bit mono WAV at 16 kHz, which every player takes.
  fs::path asWav(const fs::path& file) const;
  // `words` spoken by espeak-ng without its leading and trailing silence, sped up or slowed down
  // to last `seconds` when given, then 0.8 s of silence; kept as "<name>.wav", the speech alone
  // as "<name>-speech.wav".
  fs::path speech(const std::string& name, const char* voice, const char* words,
                  std::optional<double> seconds = std::nullopt) const;
  double lengthOf(const fs::path& file) const;
  fs::path silence() const;
  // Waits (bounded) until the program has recognised everything it heard: no new
  // "whisper.transcribe" line for two seconds.
  void waitForQuiet() const;
  // The standard output of `arguments` run on the display, with a bound.
  std::string displayOutput(const std::vector<std::string>& arguments) const;

  viewtest::XvfbDisplay display;
  testsupport::PrivateSoundServer sound;
  // Says " Hello" to everything it hears, so that every utterance is translated.
  quibrant::test::CheckpointHub hub{kHello};
  // The hub the program is given; `hub` unless a test serves another before starting.
  std::string hubEndpoint;
  std::unique_ptr<testsupport::TranslationTestServer> translation;
  testsupport::TemporaryFolder user;
  // The debug log that the test reads: the one the program is told to write, unless a test
  // changes that.
  fs::path logFile = user.file("quib.log");
  // Changes to environment() for the programs launched from now on: a variable set, or unset.
  std::map<std::string, std::optional<std::string>> environmentChanges;
  std::unique_ptr<testsupport::ChildProcess> program;
};

}  // namespace programtest
