/*
 * Gives this test binary its own debug log file, named by its process id in the temporary folder,
 * and reads it back. The first use of logFile is forced during static initialization and sets
 * QUIBRANT_DEBUG_LOG to that path, and the file is removed at exit. waitForLogMessage rereads the
 * whole log every 10 ms until enough lines contain the text or the timeout passes.
 */
#include "TestDebugLog.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace quibrant::test {
namespace {

// Set before main(), before anything can log, and removed when the binary ends.
struct LogFile {
  LogFile()
      : path(std::filesystem::temp_directory_path() /
             ("quibrant-services-test-" + std::to_string(::getpid()) + ".log")) {
    ::setenv("QUIBRANT_DEBUG_LOG", path.c_str(), 1);
  }
  ~LogFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  std::filesystem::path path;
};

LogFile& logFile() {
  static LogFile file;
  return file;
}

// The comma expression makes this initializer run logFile before main; waitForLogMessage names it
// so it is kept.
const bool configured = (logFile(), true);

}  // namespace

std::filesystem::path debugLogPath() {
  return logFile().path;
}

std::vector<std::string> logMessages(const std::filesystem::path& path) {
  std::vector<std::string> messages;
  std::ifstream input(path);
  for (std::string line; std::getline(input, line);) {
    // Text up to the first "] " is dropped, and a line without one is kept whole.
    const auto end = line.find("] ");
    messages.push_back(end == std::string::npos ? line : line.substr(end + 2));
  }
  return messages;
}

bool waitForLogMessage(const std::string& text, std::chrono::milliseconds timeout, size_t count) {
  (void)configured;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto messages = logMessages();
    const auto found = std::count_if(messages.begin(), messages.end(), [&](const std::string& m) {
      return m.find(text) != std::string::npos;
    });
    if (static_cast<size_t>(found) >= count) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace quibrant::test
