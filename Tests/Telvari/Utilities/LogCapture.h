// Routes the shared logger's lines into a list for the life of a test.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "MorvaneCore/Logging.h"

namespace telvari {

class LogCapture {
 public:
  explicit LogCapture(morvane::Logging::LogLevel level) {
    morvane::Logging::updateLogLevel(level);
    morvane::Logging::updateCallback([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() {
    morvane::Logging::updateCallback(nullptr);
    morvane::Logging::updateLogLevel(morvane::Logging::LogLevel::none);
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace telvari
