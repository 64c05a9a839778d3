// The process-wide logger of the speech, tokenizer and hub code: level filter, one line per call,
// written to standard error or handed to a callback instead.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "MorvaneCore/NumberText.h"

namespace morvane {

class Logging {
 public:
  enum class LogLevel : int { debug = 1, info = 2, error = 3, none = 4 };
  // The kinds of message a line is written as; `fault` filters as error, the others as info.
  enum class MessageType { debug, info, error, fault, defaultType };
  using Callback = std::function<void(const std::string& line)>;

  // 1 to 4 give a level, anything else nothing.
  static std::optional<LogLevel> logLevelFromRawValue(int rawValue);

  // Created on first use and never destroyed.
  static Logging& shared();

  LogLevel logLevel() const;
  void setLogLevel(LogLevel level);
  Callback loggingCallback() const;
  void setLoggingCallback(Callback callback);
  bool isLoggingEnabled() const;
  // True when logging is on and `level` is at least the stored level.
  bool isLoggingEnabled(LogLevel level) const;

  // Writes the items' texts joined by `separator`, then `terminator` when given; nothing is turned
  // into text when the message is filtered out.
  template <class... Items>
  void log(MessageType type, std::string_view separator, std::optional<std::string_view> terminator,
           const Items&... items) {
    auto [passes, callback] = admit(type);
    if (!passes) return;
    std::string line;
    bool first = true;
    ((line += first ? "" : std::string(separator), line += text(items), first = false), ...);
    if (terminator) line += *terminator;
    write(type, line, callback);
  }

  template <class... Items>
  static void debug(const Items&... items) {
    shared().log(MessageType::debug, " ", std::nullopt, items...);
  }
  template <class... Items>
  static void info(const Items&... items) {
    shared().log(MessageType::info, " ", std::nullopt, items...);
  }
  template <class... Items>
  static void error(const Items&... items) {
    shared().log(MessageType::error, " ", std::nullopt, items...);
  }

  static bool loggingEnabled() { return shared().isLoggingEnabled(); }
  static bool loggingEnabled(LogLevel level) { return shared().isLoggingEnabled(level); }
  static void updateLogLevel(LogLevel level) { shared().setLogLevel(level); }
  // While a callback is set every line goes to it and none to standard error.
  static void updateCallback(Callback callback) {
    shared().setLoggingCallback(std::move(callback));
  }

  // Logs at debug: message + " - Memory usage: " + resident MiB + " MB".
  static void logCurrentMemoryUsage(const std::string& message);
  // Resident memory of this process in whole mebibytes; 0 when the system cannot tell.
  static uint64_t getMemoryUsage();
  // "%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%" of a duration in seconds, a run count and the
  // whole pipeline's duration in milliseconds.
  static std::string formatTimeWithPercentage(double time, double runs,
                                              double fullPipelineDuration);

  // The text an item contributes to a line.
  template <class T>
  static std::string text(const T& item) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      return std::string(std::string_view(item));
    } else if constexpr (std::is_same_v<T, bool>) {
      return item ? "true" : "false";
    } else if constexpr (std::is_same_v<T, char>) {
      return std::string(1, item);
    } else if constexpr (std::is_floating_point_v<T>) {
      return NumberText::describe(item);
    } else if constexpr (std::is_integral_v<T>) {
      return std::to_string(item);
    } else if constexpr (requires {
                           { item.description() } -> std::convertible_to<std::string>;
                         }) {
      return item.description();
    } else {
      std::ostringstream stream;
      stream << item;
      return stream.str();
    }
  }

 private:
  Logging() = default;

  struct Admission {
    bool passes;
    Callback callback;
  };
  Admission admit(MessageType type) const;
  void write(MessageType type, const std::string& line, const Callback& callback) const;

  mutable std::mutex mutex_;
  LogLevel logLevel_ = LogLevel::none;
  Callback loggingCallback_;
};

}  // namespace morvane
