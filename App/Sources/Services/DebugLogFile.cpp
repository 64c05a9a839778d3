#include "Services/DebugLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace quibrant {

DebugLogFile::DebugLogFile(std::filesystem::path path)
    : path_(std::move(path)), writer_([this] { run(); }) {}

DebugLogFile::~DebugLogFile() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  available_.notify_one();
  writer_.join();
}

void DebugLogFile::append(std::string message) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(message));
    ++queuedCount_;
  }
  available_.notify_one();
}

bool DebugLogFile::flush(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = queuedCount_;
  return written_.wait_for(lock, bound, [&] { return writtenCount_ >= target; });
}

std::string DebugLogFile::line(double secondsSince1970, const std::string& message) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%.3f] ", secondsSince1970);
  return stamp + message + "\n";
}

void DebugLogFile::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    available_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    std::string message = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    write(line(std::chrono::duration<double>(now).count(), message));
    lock.lock();
    ++writtenCount_;
    written_.notify_all();
  }
}

void DebugLogFile::write(const std::string& text) const {
  // O_NONBLOCK: opening a named pipe without a reader would otherwise wait for one for ever.
  const int fd = ::open(path_.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return;
  struct stat status {};
  // Another account's file (or anything but a plain file) could pass the lines on: drop them.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid()) {
    for (size_t written = 0; written < text.size();) {
      const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
      if (n < 0) break;
      written += static_cast<size_t>(n);
    }
  }
  ::close(fd);
}

}  // namespace quibrant
