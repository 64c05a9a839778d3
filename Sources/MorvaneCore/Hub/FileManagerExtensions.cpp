#include "MorvaneCore/Hub/FileManagerExtensions.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace morvane {

namespace fs = std::filesystem;

void moveDownloadedFile(const fs::path& source, const fs::path& destination) {
  fs::create_directories(destination.parent_path());
  // rename replaces the destination in one step; removing it first could destroy a file another
  // writer put there when our own source turns out to be gone.
  fs::rename(source, destination);
}

void writeAtomically(const fs::path& path, std::string_view bytes) {
  std::string temporary = path.string() + ".tmp-XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0)
    throw fs::filesystem_error("Cannot create a temporary file", path,
                               std::error_code(errno, std::generic_category()));
  ssize_t written = 0;
  while (written >= 0 && static_cast<size_t>(written) < bytes.size()) {
    const ssize_t more =
        write(fd, bytes.data() + written, bytes.size() - static_cast<size_t>(written));
    written = more < 0 ? -1 : written + more;
  }
  const int writeError = errno;
  close(fd);
  if (written < 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::error_code error(written < 0 ? writeError : errno, std::generic_category());
    std::remove(temporary.c_str());
    throw fs::filesystem_error("Cannot write file", path, error);
  }
}

std::vector<fs::path> getFileUrls(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  fs::recursive_directory_iterator entry(folder, error);
  if (error) return files;
  while (entry != fs::recursive_directory_iterator()) {
    if (entry->path().filename().string().starts_with('.')) {
      entry.disable_recursion_pending();
    } else if (entry->symlink_status().type() == fs::file_type::regular) {
      files.push_back(entry->path());
    }
    entry.increment(error);
    if (error) throw fs::filesystem_error("Cannot list folder", folder, error);
  }
  return files;
}

}  // namespace morvane
