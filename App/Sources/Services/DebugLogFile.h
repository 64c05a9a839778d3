// The writer behind DebugLog: one thread appending queued lines to one file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quibrant {

// Each line is stamped when the writer takes it, then appended with an open of its own
// (O_APPEND | O_CREAT | O_NOFOLLOW, mode 0600) that refuses a symbolic link; a file that belongs
// to another user is left untouched, so the transcripts in the lines cannot reach another account
// through a file it made; a named pipe without a reader is skipped rather than waited on.
// Once the path turns out to be another user's (a /tmp/quib.log made first by another account,
// a link planted there), this line and every later one go to the fallback file instead, in a
// folder made for the user alone, and standard error says so once.
// Destruction writes what is queued, then joins the writer.
class DebugLogFile {
 public:
  // Without a fallback, the lines are dropped while the path is another user's.
  explicit DebugLogFile(std::filesystem::path path,
                        std::optional<std::filesystem::path> fallback = std::nullopt);
  ~DebugLogFile();
  DebugLogFile(const DebugLogFile&) = delete;
  DebugLogFile& operator=(const DebugLogFile&) = delete;

  // Queues `message`; never blocks on the file.
  void append(std::string message);

  // Waits until the lines queued before the call are written, at most `bound`; false when the
  // bound ran out first.
  bool flush(std::chrono::milliseconds bound);

  // The line written for `message` at `secondsSince1970`.
  static std::string line(double secondsSince1970, const std::string& message);

 private:
  enum class Appended { written, dropped, othersFile };

  void run();
  void write(const std::string& line);
  static Appended append(const std::filesystem::path& path, const std::string& line);

  std::filesystem::path path_;
  std::optional<std::filesystem::path> fallback_;
  bool fellBack_ = false;  // the writer's alone
  std::mutex mutex_;
  std::condition_variable available_;
  std::condition_variable written_;
  std::deque<std::string> queue_;
  std::uint64_t queuedCount_ = 0;
  std::uint64_t writtenCount_ = 0;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace quibrant
