// The writer behind DebugLog: one thread appending queued lines to one file.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace quibrant {

// Each line is stamped when the writer takes it, then appended with an open of its own
// (O_APPEND | O_CREAT | O_NOFOLLOW, mode 0600) that refuses a symbolic link; a file that belongs
// to another user is left untouched, so the transcripts in the lines cannot reach another account
// through a file it made. Destruction writes what is queued, then joins the writer.
class DebugLogFile {
 public:
  explicit DebugLogFile(std::filesystem::path path);
  ~DebugLogFile();
  DebugLogFile(const DebugLogFile&) = delete;
  DebugLogFile& operator=(const DebugLogFile&) = delete;

  // Queues `message`; never blocks on the file.
  void append(std::string message);

  // The line written for `message` at `secondsSince1970`.
  static std::string line(double secondsSince1970, const std::string& message);

 private:
  void run();
  void write(const std::string& line) const;

  std::filesystem::path path_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::deque<std::string> queue_;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace quibrant
