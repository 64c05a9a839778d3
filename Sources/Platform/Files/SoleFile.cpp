#include "Platform/Files/SoleFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace platform::files {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const fs::path& path, int error) {
  throw fs::filesystem_error("Cannot open", path, std::error_code(error, std::generic_category()));
}

bool isSole(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_nlink == 1;
}

// Gives up when the path keeps changing under us.
constexpr int kAttempts = 16;

}  // namespace

Descriptor openSoleFile(const fs::path& path, WhenMissing whenMissing) {
  bool replacing = false;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    struct stat status = {};
    if (::lstat(path.c_str(), &status) != 0) {
      if (errno != ENOENT) fail(path, errno);
      if (whenMissing == WhenMissing::fail && !replacing) fail(path, ENOENT);
      Descriptor created(
          ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!created.valid()) {
        if (errno == EEXIST) continue;
        fail(path, errno);
      }
      // The umask may have taken the owner's bits too.
      if (::fchmod(created.get(), 0600) != 0) fail(path, errno);
      return created;
    }
    if (isSole(status)) {
      // Without waiting, in case a named pipe took the file's place since.
      Descriptor opened(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      const int failure = opened.valid() ? 0 : errno;
      if (failure == ENOENT) continue;
      // ELOOP and ENXIO: a link or a socket took the file's place since.
      if (failure != 0 && failure != ELOOP && failure != ENXIO) fail(path, failure);
      if (failure == 0 && ::fstat(opened.get(), &status) == 0 && isSole(status)) return opened;
    }
    std::error_code error;
    fs::remove_all(path, error);
    if (error) fail(path, error.value());
    replacing = true;
  }
  fail(path, EAGAIN);
}

}  // namespace platform::files
