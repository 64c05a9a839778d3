#include "Platform/Files/PrivateFolders.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace platform::files {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const fs::path& folder, int error) {
  throw fs::filesystem_error("Cannot create the folder", folder,
                             std::error_code(error, std::generic_category()));
}

bool isFolder(const fs::path& path) {
  std::error_code ignored;
  return fs::is_directory(fs::status(path, ignored));
}

}  // namespace

void createPrivateFolders(const fs::path& folder) {
  if (folder.empty() || isFolder(folder)) return;
  if (const auto parent = folder.parent_path(); parent != folder) createPrivateFolders(parent);
  if (::mkdir(folder.c_str(), 0700) != 0) {
    const int failure = errno;
    // Made by someone else meanwhile: theirs, left as it is.
    if (failure == EEXIST && isFolder(folder)) return;
    // Something that is no folder stands in the way.
    fail(folder, failure == EEXIST ? ENOTDIR : failure);
  }
  // The umask may have taken the owner's bits too (and with them the right to open it).
  struct stat status = {};
  if (::lstat(folder.c_str(), &status) != 0) fail(folder, errno);
  if (S_ISDIR(status.st_mode) && (status.st_mode & 07777) != 0700 &&
      ::chmod(folder.c_str(), 0700) != 0)
    fail(folder, errno);
}

}  // namespace platform::files
