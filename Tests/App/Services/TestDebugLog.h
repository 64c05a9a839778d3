// The services' debug log during these tests: a file of this test binary's own.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quibrant::test {

std::filesystem::path debugLogPath();

// The lines of the log at `path`, without their time stamps.
std::vector<std::string> logMessages(const std::filesystem::path& path = debugLogPath());

// Waits until the log holds at least `count` messages containing `text`; false after `timeout`.
bool waitForLogMessage(const std::string& text, std::chrono::milliseconds timeout,
                       size_t count = 1);

}  // namespace quibrant::test
