// Token files that are no token: a named pipe that never answers, a device without end, a folder,
// a file far too large. The lookup ends at once with no token and says why in the hub's log.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "HubTestSupport.h"
#include "MorvaneCore/Hub/HubApi.h"
#include "MorvaneCore/Hub/HubLogger.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Lookup {
  bool ended = false;
  std::optional<std::string> token;
  std::vector<std::string> logged;
};

// Runs the token lookup in a child process, so that a lookup that never ends fails the test
// within the bound instead of hanging it; the child is killed by its pid.
Lookup lookUpInChild(std::chrono::milliseconds bound) {
  int channel[2];
  if (::pipe(channel) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    nlohmann::json result = {{"logged", nlohmann::json::array()}};
    HubLogger::setSink([&](const std::string& line) { result["logged"].push_back(line); });
    if (const auto token = HubApi::hfTokenFromEnv()) result["token"] = *token;
    const std::string text = result.dump();
    const bool written =
        ::write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(channel[1]);
  Lookup lookup;
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{channel[0], POLLIN, 0};
    if (left <= 0ms || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t count = ::read(channel[0], buffer, sizeof buffer);
    if (count <= 0) {
      lookup.ended = true;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(channel[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  if (!lookup.ended) return lookup;
  const auto result = nlohmann::json::parse(text);
  if (result.contains("token")) lookup.token = result["token"].get<std::string>();
  lookup.logged = result["logged"].get<std::vector<std::string>>();
  return lookup;
}

struct TokenFileCase {
  const char* what;
  std::function<fs::path(const fs::path& home)> make;
  const char* reason;  // in the logged line; empty: a token and no line
};

TEST(TokenFile, OnlyARegularFileWithinItsBoundIsReadAndAnythingElseIsNoTokenAndALine) {
  const TokenFileCase cases[] = {
      {"a named pipe",
       [](const fs::path& home) {
         const auto path = home / "token-pipe";
         ::mkfifo(path.c_str(), 0600);
         return path;
       },
       "expected a regular file, found a named pipe"},
      {"a device without end", [](const fs::path&) { return fs::path("/dev/zero"); },
       "expected a regular file, found a character device"},
      {"a folder",
       [](const fs::path& home) {
         fs::create_directories(home / "token-folder");
         return home / "token-folder";
       },
       "expected a regular file, found a folder"},
      {"a file far too large",
       [](const fs::path& home) {
         testing::writeFile(home / "big-token", "hf_" + std::string(1 << 20, 'x'));
         return home / "big-token";
       },
       "expected a file of at most 4096 bytes, found 1048579"},
      {"a link to a token file",
       [](const fs::path& home) {
         testing::writeFile(home / "real-token", "hf_abc\n");
         fs::create_symlink(home / "real-token", home / "token-link");
         return home / "token-link";
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TemporaryFolder folder;
    const testing::IsolatedHome home(folder.path() / "home");
    const fs::path path = c.make(folder.path() / "home");
    testing::ScopedEnvironment environment;
    environment.set("HF_TOKEN_PATH", path.string());
    const Lookup lookup = lookUpInChild(10s);
    ASSERT_TRUE(lookup.ended) << "the lookup did not end";
    if (*c.reason == '\0') {
      EXPECT_EQ(lookup.token, "hf_abc");
      EXPECT_TRUE(lookup.logged.empty());
      continue;
    }
    EXPECT_EQ(lookup.token, std::nullopt);
    EXPECT_EQ(lookup.logged, std::vector<std::string>{"Ignoring the token file " + path.string() +
                                                      ": " + c.reason});
  }
}

}  // namespace
}  // namespace morvane
