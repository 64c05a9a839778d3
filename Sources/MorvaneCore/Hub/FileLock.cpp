#include "MorvaneCore/Hub/FileLock.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "Platform/Concurrency/Cancellation.h"
#include "Platform/Files/SoleFile.h"

namespace morvane {

namespace {

constexpr std::chrono::milliseconds kPollInterval{20};

}  // namespace

FileLock::FileLock(const std::filesystem::path& path) {
  // Not through a link, which would make the lock create or hold the link's target.
  try {
    fd_ = platform::files::openSoleFile(path, platform::files::WhenMissing::create).release();
  } catch (const std::filesystem::filesystem_error& error) {
    throw std::filesystem::filesystem_error("Cannot open the lock file", path, error.code());
  }
  // Polled rather than blocking, so that a cancelled task stops waiting.
  std::mutex mutex;
  std::condition_variable_any never;
  while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error != EWOULDBLOCK && error != EINTR) {
      close(fd_);
      throw std::filesystem::filesystem_error("Cannot lock", path,
                                              std::error_code(error, std::generic_category()));
    }
    std::unique_lock lock(mutex);
    never.wait_for(lock, platform::currentStopToken(), kPollInterval, [] { return false; });
    if (platform::isCancelled()) {
      close(fd_);
      platform::checkCancellation();
    }
  }
}

FileLock::~FileLock() {
  close(fd_);  // releases the lock
}

}  // namespace morvane
