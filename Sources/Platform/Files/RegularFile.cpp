/*
 * Opens a path only when it is a regular file within an optional byte bound. It checks with stat
 * before opening and with fstat after, then reads through the owned descriptor. Every refusal is a
 * RegularFileError whose Case separates a missing path, a wrong kind, a size over the bound and a
 * system error. readRegularFile turns only the missing case into an empty result.
 */
#include "Platform/Files/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace platform::files {

namespace fs = std::filesystem;

namespace {

using Case = RegularFileError::Case;

std::string kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  // Reached only through lstat, when links are not followed; stat reports the link's target
  // instead.
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a file of another kind";
}

[[noreturn]] void failWith(int error, const fs::path& path) {
  // Only ENOENT counts as missing. Any other errno, such as EACCES or ENOTDIR, is unreadable with
  // the system's message.
  throw RegularFileError(error == ENOENT ? Case::missing : Case::unreadable, path,
                         std::generic_category().message(error));
}

[[noreturn]] void refuseTooLarge(const fs::path& path, std::uintmax_t bound,
                                 const std::string& found) {
  throw RegularFileError(
      Case::tooLarge, path,
      "expected a file of at most " + std::to_string(bound) + " bytes, found " + found);
}

// Refuses anything but a regular file within `bound`.
void check(const fs::path& path, const struct stat& status,
           const std::optional<std::uintmax_t>& bound) {
  if (!S_ISREG(status.st_mode))
    throw RegularFileError(Case::notRegular, path,
                           "expected a regular file, found " + kindOf(status.st_mode));
  const auto size = static_cast<std::uintmax_t>(status.st_size);
  // A size equal to the bound passes: with a bound of 100, a 100-byte file is accepted and a
  // 101-byte one refused.
  if (bound && size > *bound) refuseTooLarge(path, *bound, std::to_string(size));
}

}  // namespace

// The base is initialized before the members, so the path is read for what() before it is moved
// into path_.
RegularFileError::RegularFileError(Case errorCase, fs::path path, std::string reason)
    : std::runtime_error(errorCase == Case::notRegular || errorCase == Case::tooLarge
                             ? path.string() + ": " + reason
                             : "Cannot read " + path.string() + ": " + reason),
      case_(errorCase),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

RegularFile::RegularFile(fs::path path, Descriptor descriptor, std::uintmax_t size,
                         std::optional<std::uintmax_t> bound)
    : path_(std::move(path)), descriptor_(std::move(descriptor)), size_(size), bound_(bound) {}

RegularFile RegularFile::open(const fs::path& path, const Options& options) {
  // Looked at before it is opened: opening some devices already does something.
  struct stat status = {};
  // Without following links, lstat describes the link itself, so check() refuses it as a symbolic
  // link.
  if ((options.followLinks ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0)
    failWith(errno, path);
  check(path, status, options.bound);
  // O_NONBLOCK keeps open from waiting for a writer should a named pipe take the file's place.
  // O_NOCTTY keeps a terminal from becoming the controlling terminal.
  const int flags =
      O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (options.followLinks ? 0 : O_NOFOLLOW);
  Descriptor descriptor(::open(path.c_str(), flags));
  if (!descriptor.valid()) {
    // A link put in the file's place since it was looked at.
    if (errno == ELOOP && !options.followLinks)
      throw RegularFileError(Case::notRegular, path,
                             "expected a regular file, found " + kindOf(S_IFLNK));
    failWith(errno, path);
  }
  // fstat describes what was actually opened, and size_ comes from this second status, not the
  // first.
  if (::fstat(descriptor.get(), &status) != 0) failWith(errno, path);
  check(path, status, options.bound);
  return RegularFile(path, std::move(descriptor), static_cast<std::uintmax_t>(status.st_size),
                     options.bound);
}

std::string RegularFile::read() {
  std::string bytes;
  // Reads in chunks of 65536 bytes, appended until read returns 0 at the end.
  char buffer[1 << 16];
  for (;;) {
    const ssize_t count = ::read(descriptor_.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0)
      throw RegularFileError(Case::unreadable, path_, std::generic_category().message(errno));
    if (count == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(count));
    // The bound is checked after each chunk, so at most one buffer past it is read. "more" stands
    // for the unknown final size. With a bound of 100 and a file grown to 200 bytes, one read
    // returns 200 and the call refuses.
    if (bound_ && bytes.size() > *bound_) refuseTooLarge(path_, *bound_, "more");
  }
}

std::optional<std::string> readRegularFile(const fs::path& path,
                                           const RegularFile::Options& options) {
  try {
    return RegularFile::open(path, options).read();
  } catch (const RegularFileError& error) {
    // Only missing becomes nothing; notRegular, tooLarge and unreadable go on to the caller.
    if (error.errorCase() == Case::missing) return std::nullopt;
    throw;
  }
}

}  // namespace platform::files
