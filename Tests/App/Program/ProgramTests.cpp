// The program as a user starts it: with empty settings it shows its panel and reaches out to
// nothing beyond the reads it makes at start (the sound server, the translation server's
// languages); under X it chooses the X11 platform by itself and titles its window "Vantorel".
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../Views/XvfbDisplay.h"
#include "Support/Files/TemporaryFolder.h"
#include "Support/Net/HttpTestServer.h"
#include "Support/Net/TranslationTestServer.h"
#include "Support/Process/ChildProcess.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A hub that answers nothing useful and remembers that it was asked.
class RecordingHub {
 public:
  RecordingHub()
      : server_([this](const testsupport::TestRequest& request, testsupport::TestConnection& c) {
          {
            std::lock_guard lock(mutex_);
            paths_.push_back(request.path);
          }
          c.respond(404, {}, "");
        }) {}
  std::string baseUrl() const { return server_.baseUrl(); }
  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  testsupport::HttpTestServer server_;
};

// A fresh user: empty settings, model store and session folders, no sound server, the test's
// servers.
struct FreshUser {
  FreshUser() {
    std::filesystem::create_directories(runtime());
    std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
  }
  std::map<std::string, std::string> environment(const std::string& translationUrl,
                                                 const std::string& hubUrl) const {
    return {{"HOME", (folder.path() / "home").string()},
            {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
            {"XDG_DATA_HOME", (folder.path() / "data").string()},
            {"XDG_CACHE_HOME", (folder.path() / "cache").string()},
            {"XDG_STATE_HOME", (folder.path() / "state").string()},
            {"XDG_RUNTIME_DIR", runtime().string()},
            {"QUIBRANT_DEBUG_LOG", log().string()},
            {"QUIBRANT_TRANSLATION_URL", translationUrl},
            {"HF_ENDPOINT", hubUrl},
            {"PULSE_SERVER", "unix:" + (folder.path() / "no-sound-server").string()}};
  }
  std::filesystem::path log() const { return folder.file("quib.log"); }
  std::filesystem::path output() const { return folder.file("output.txt"); }
  std::filesystem::path runtime() const { return folder.path() / "runtime"; }

  // What a failed check shows: whether the program still runs, its log and what it printed.
  std::string report(ChildProcess& program) const {
    const auto status = program.wait(0ms);
    return (status ? "the program ended with status " + std::to_string(*status)
                   : std::string("the program still runs")) +
           "\nits log:\n" + readFile(log()) + "\nits output:\n" + readFile(output());
  }

  testsupport::TemporaryFolder folder;
};

TEST(ProgramTest, StartsWithEmptySettingsReachingOutToNothingBeyondItsReads) {
  FreshUser user;
  // The default pair is known to the server but not installed: nothing is to be prepared.
  testsupport::TranslationTestServer translation({{"ko", {}}, {"en", {}}});
  RecordingHub hub;
  auto environment = user.environment(translation.baseUrl(), hub.baseUrl());
  environment["QT_QPA_PLATFORM"] = "offscreen";
  ChildProcess program({QUIBRANT_PROGRAM}, environment, user.output());

  // The panel appeared (it prepares the model) and handed over a translation session.
  ASSERT_TRUE(waitUntil([&] {
    return readFile(user.log()).find("AppModel.prepare: checking screen access") !=
           std::string::npos;
  })) << user.report(program);
  ASSERT_TRUE(waitUntil([&] { return !translation.paths().empty(); })) << user.report(program);
  std::this_thread::sleep_for(500ms);  // time for anything else it might wrongly start
  EXPECT_FALSE(program.wait(0ms).has_value()) << user.report(program);

  for (const auto& path : translation.paths()) EXPECT_EQ(path, "/languages");
  EXPECT_TRUE(translation.translateBodies().empty());
  EXPECT_TRUE(hub.paths().empty());
  EXPECT_FALSE(std::filesystem::exists(user.folder.path() / "data" / "Quibrant" / "models"));
  // Nothing was asked of the user's store but read: no file was written.
  EXPECT_FALSE(
      std::filesystem::exists(user.folder.path() / "config" / "Quibrant" / "defaults.json"));
}

TEST(ProgramTest, UnderXChoosesX11AndTitlesItsWindowVantorel) {
  FreshUser user;
  testsupport::TranslationTestServer translation({{"ko", {"en"}}, {"en", {"ko"}}});
  RecordingHub hub;
  viewtest::XvfbDisplay display;
  auto environment = user.environment(translation.baseUrl(), hub.baseUrl());
  environment["DISPLAY"] = display.name();
  // No platform chosen: the program must pick xcb itself, or no window reaches the X server.
  ChildProcess program({"env", "-u", "QT_QPA_PLATFORM", QUIBRANT_PROGRAM}, environment,
                       user.output());

  // The bound leaves room for a machine busy with the rest of the suite.
  ASSERT_TRUE(waitUntil(
      [&] {
        return testsupport::runProcess(
                   {"xdotool", "search", "--onlyvisible", "--name", "^Vantorel$"}, 5s,
                   {{"DISPLAY", display.name()}}) == 0;
      },
      30s))
      << "no visible window titled Vantorel; " << user.report(program);
  EXPECT_FALSE(program.wait(0ms).has_value()) << user.report(program);
}

}  // namespace
