/*
 * Implements the shared logger's state and output. The level and callback sit behind one mutex,
 * and admit reads both under a single lock, so a line is filtered and routed by the same snapshot.
 * write then runs outside the lock and either hands the line to the callback or adds a newline and
 * writes it to standard error. Helpers for memory reporting and timing text sit alongside.
 */
#include "MorvaneCore/Logging.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace morvane {
namespace {

// Maps a message type to the level it is filtered at; info and defaultType both fall to info.
Logging::LogLevel levelOf(Logging::MessageType type) {
  switch (type) {
    case Logging::MessageType::debug:
      return Logging::LogLevel::debug;
    case Logging::MessageType::error:
    case Logging::MessageType::fault:
      return Logging::LogLevel::error;
    default:
      return Logging::LogLevel::info;
  }
}

}  // namespace

std::optional<Logging::LogLevel> Logging::logLevelFromRawValue(int rawValue) {
  // Only 1 to 4 are enumerators; for example, 0 or 5 gives nothing.
  if (rawValue < 1 || rawValue > 4) return std::nullopt;
  return static_cast<LogLevel>(rawValue);
}

Logging& Logging::shared() {
  static Logging* instance = new Logging();  // never destroyed: logging may happen at exit
  return *instance;
}

Logging::LogLevel Logging::logLevel() const {
  std::lock_guard lock(mutex_);
  return logLevel_;
}

void Logging::setLogLevel(LogLevel level) {
  std::lock_guard lock(mutex_);
  logLevel_ = level;
}

Logging::Callback Logging::loggingCallback() const {
  std::lock_guard lock(mutex_);
  return loggingCallback_;
}

void Logging::setLoggingCallback(Callback callback) {
  std::lock_guard lock(mutex_);
  loggingCallback_ = std::move(callback);
}

bool Logging::isLoggingEnabled() const {
  return logLevel() != LogLevel::none;
}

bool Logging::isLoggingEnabled(LogLevel level) const {
  LogLevel stored = logLevel();
  // Higher levels are more severe: with the stored level at info (2), debug (1) is off and error
  // (3) is on.
  return stored != LogLevel::none && level >= stored;
}

Logging::Admission Logging::admit(MessageType type) const {
  std::lock_guard lock(mutex_);
  bool passes = logLevel_ != LogLevel::none && levelOf(type) >= logLevel_;
  // The callback is copied only when the line passes, so a filtered message costs no copy.
  return {passes, passes ? loggingCallback_ : Callback()};
}

void Logging::write(MessageType, const std::string& line, const Callback& callback) const {
  if (callback) {
    callback(line);
    return;
  }
  // One record per call; the newline only separates records on the stream.
  std::string record = line + "\n";
  std::fwrite(record.data(), 1, record.size(), stderr);
}

void Logging::logCurrentMemoryUsage(const std::string& message) {
  if (!loggingEnabled(LogLevel::debug)) return;
  shared().log(MessageType::debug, " ", std::nullopt,
               message + " - Memory usage: " + std::to_string(getMemoryUsage()) + " MB");
}

uint64_t Logging::getMemoryUsage() {
  std::ifstream statm("/proc/self/statm");
  uint64_t sizePages = 0;
  uint64_t residentPages = 0;
  // The first two fields of statm are the total and resident sizes in pages; an unreadable file
  // gives 0.
  if (!(statm >> sizePages >> residentPages)) return 0;
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return 0;
  // Pages times page size gives bytes, and shifting right by 20 divides by 1 MiB; for example,
  // 25600 resident pages of 4096 bytes give 100.
  return (residentPages * static_cast<uint64_t>(pageSize)) >> 20;
}

std::string Logging::formatTimeWithPercentage(double time, double runs,
                                              double fullPipelineDuration) {
  double milliseconds = time * 1000;
  // A run count of zero or less shows 0 ms per run instead of dividing by zero.
  double perRun = runs > 0 ? milliseconds / runs : 0;
  // The time is converted from seconds to milliseconds to match the pipeline duration; for
  // example, 0.5 s out of 2000 ms gives 25.00%.
  double percentage = milliseconds / fullPipelineDuration * 100;
  return NumberText::formatted("%8.2f", milliseconds) + " ms / " +
         NumberText::formatted("%6.0f", runs) + " runs (" + NumberText::formatted("%8.2f", perRun) +
         " ms/run) " + NumberText::formatted("%5.2f", percentage) + "%";
}

}  // namespace morvane
