// An exclusive advisory lock on a file (flock), held from construction to destruction. It excludes
// other processes and other threads alike, as each holder opens the file anew.
#pragma once

#include <filesystem>

namespace morvane {

class FileLock {
 public:
  // Creates the file if needed and waits for the lock; the wait ends with
  // platform::CancellationError when the current task is cancelled. Throws
  // std::filesystem::filesystem_error when the file cannot be opened or locked.
  explicit FileLock(const std::filesystem::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace morvane
