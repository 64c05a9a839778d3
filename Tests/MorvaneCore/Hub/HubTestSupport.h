// Temporary folders, file contents and bounded stream reading for the hub client's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "MorvaneCore/Hub/DownloadState.h"
#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/Task.h"
#include "Support/Files/TemporaryFolder.h"

namespace morvane::testing {

using testsupport::TemporaryFolder;

// Bytes that differ at every offset, so a misplaced resume shows.
inline std::string patternBytes(std::size_t size, unsigned seed = 7) {
  std::string bytes(size, '\0');
  uint32_t state = seed;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Whether the file holds exactly `expected`; a failure tells sizes and the first differing byte
// instead of printing both contents.
inline ::testing::AssertionResult holdsBytes(const std::filesystem::path& path,
                                             const std::string& expected) {
  const std::string actual = readFile(path);
  if (actual == expected) return ::testing::AssertionSuccess();
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  return ::testing::AssertionFailure()
         << path << " holds " << actual.size() << " bytes where " << expected.size()
         << " were expected; first difference at byte " << (a - actual.begin());
}

// Reads states up to the first completed or failed one; fails the test after 20 s.
inline std::vector<DownloadState> statesUntilFinal(platform::AsyncStream<DownloadState> stream) {
  platform::Task<std::vector<DownloadState>> reader([stream] {
    std::vector<DownloadState> states;
    while (auto state = stream.next()) {
      states.push_back(*state);
      if (state->state == DownloadState::Case::completed ||
          state->state == DownloadState::Case::failed)
        break;
    }
    return states;
  });
  if (!reader.waitFor(std::chrono::seconds(20))) ADD_FAILURE() << "the transfer did not finish";
  reader.cancel();
  return reader.value();
}

}  // namespace morvane::testing

namespace morvane::testing {

// Sets (or, with nothing, unsets) environment variables and restores them on destruction.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A home folder of its own and no token or endpoint from the real environment, so that no real
// token is ever read or sent.
class IsolatedHome {
 public:
  explicit IsolatedHome(const std::filesystem::path& home) {
    std::filesystem::create_directories(home);
    environment.set("HOME", home.string());
    for (const char* name :
         {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HF_TOKEN_PATH", "HF_HOME", "HF_ENDPOINT",
          "XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME", "CI_DISABLE_NETWORK_MONITOR"}) {
      environment.set(name, std::nullopt);
    }
  }
  ScopedEnvironment environment;
};

}  // namespace morvane::testing
