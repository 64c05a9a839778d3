/*
 * Writes a file under a random hidden name beside its target, fsyncs it, renames it over the
 * target and fsyncs the folder. AtomicFile owns the descriptor and the temporary name from
 * construction until commit(). The destructor closes and unlinks whatever commit() has not
 * cleared, so a thrown error leaves the old file as it was.
 */
#include "Platform/Files/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

namespace platform::files {

namespace fs = std::filesystem;

namespace {

std::string randomSuffix() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // sizeof counts the terminating NUL, so the last index is sizeof - 2: the 62 letters give
  // indices 0 to 61.
  std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
  std::string suffix(6, ' ');
  for (char& c : suffix) c = kLetters[pick(generator)];
  return suffix;
}

[[noreturn]] void throwError(const std::string& what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

fs::path temporarySibling(const fs::path& path) {
  return path.parent_path() / ("." + path.filename().string() + ".tmp-" + randomSuffix());
}

AtomicFile::AtomicFile(fs::path path, FileAccess access) : path_(std::move(path)) {
  // Not mkstemp itself: its files are always private, and a document the user writes is not.
  const mode_t mode = access == FileAccess::ownerOnly ? 0600 : 0666;
  // Seeded with EEXIST so the loop runs at least once. It retries only while the random name
  // collides, at most 100 times, and any other error ends it at once.
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    temporary_ = temporarySibling(path_);
    descriptor_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    error = descriptor_ < 0 ? errno : 0;
  }
  if (descriptor_ < 0) {
    temporary_.clear();
    throwError("Cannot create a temporary file beside", path_, error);
  }
  // The umask may have taken the owner's bits too.
  if (access == FileAccess::ownerOnly && ::fchmod(descriptor_, mode) != 0) {
    // errno is saved before close and unlink, which may overwrite it.
    error = errno;
    ::close(descriptor_);
    ::unlink(temporary_.c_str());
    throwError("Cannot create a temporary file beside", path_, error);
  }
}

AtomicFile::~AtomicFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void AtomicFile::fail(const char* doing, int error) const {
  throwError(std::string("Cannot ") + doing, path_, error);
}

void AtomicFile::write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("write", errno);
    }
    // After a short write the span moves past the bytes written, and the loop writes the rest.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

void AtomicFile::commit() {
  // Without the flush a crash soon after the rename can leave an empty file where the old one was.
  if (::fsync(descriptor_) != 0) fail("write", errno);
  const int closed = ::close(descriptor_);
  // Reset even when close fails, so the destructor never closes it a second time; temporary_ stays
  // set, so the file is still unlinked.
  descriptor_ = -1;
  if (closed != 0) fail("write", errno);
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) fail("replace", errno);
  // Cleared after the rename so the destructor does not unlink what is now the final file. If
  // syncFolder then throws, the new content is already in place.
  temporary_.clear();
  syncFolder(path_.parent_path());
}

void writeAtomically(const fs::path& path, std::string_view bytes, FileAccess access) {
  AtomicFile file(path, access);
  file.write(bytes);
  file.commit();
}

void syncFolder(const fs::path& folder) {
  // An empty parent, as for a bare file name, means the current folder.
  const auto name = folder.empty() ? fs::path(".") : folder;
  const int descriptor = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0 || ::fsync(descriptor) != 0) {
    const int error = errno;
    if (descriptor >= 0) ::close(descriptor);
    throwError("Cannot flush the folder", name, error);
  }
  ::close(descriptor);
}

}  // namespace platform::files
