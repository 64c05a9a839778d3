#include "Services/DebugLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "Platform/Files/PrivateFolders.h"

namespace quibrant {

DebugLogFile::DebugLogFile(std::filesystem::path path,
                           std::optional<std::filesystem::path> fallback)
    : path_(std::move(path)), fallback_(std::move(fallback)), writer_([this] { run(); }) {}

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

void DebugLogFile::write(const std::string& text) {
  if (!fellBack_) {
    if (append(path_, text) != Appended::othersFile) return;
    fellBack_ = true;
    if (fallback_) {
      try {
        platform::files::createPrivateFolders(fallback_->parent_path());
      } catch (const std::filesystem::filesystem_error&) {
        // The append below fails and drops the lines, as with any file that cannot be written.
      }
      std::fprintf(stderr, "Vantorel: %s belongs to another user; the debug log is written to %s\n",
                   path_.c_str(), fallback_->c_str());
    } else {
      std::fprintf(stderr, "Vantorel: %s belongs to another user; no debug log is written\n",
                   path_.c_str());
    }
  }
  if (fallback_) append(*fallback_, text);
}

DebugLogFile::Appended DebugLogFile::append(const std::filesystem::path& path,
                                            const std::string& text) {
  // O_NONBLOCK: opening a named pipe without a reader would otherwise wait for one for ever.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  struct stat status {};
  if (fd < 0) {
    // Refused, or a link in the way: whose the thing at the path is decides what comes next.
    const bool others = ::lstat(path.c_str(), &status) == 0 && status.st_uid != ::geteuid();
    return others ? Appended::othersFile : Appended::dropped;
  }
  Appended appended = Appended::dropped;
  // Another account's file (or anything but a plain file) could pass the lines on: drop them.
  if (::fstat(fd, &status) == 0 && status.st_uid != ::geteuid()) {
    appended = Appended::othersFile;
  } else if (S_ISREG(status.st_mode)) {
    appended = Appended::written;
    for (size_t written = 0; written < text.size();) {
      const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
      if (n < 0) break;
      written += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return appended;
}

}  // namespace quibrant
