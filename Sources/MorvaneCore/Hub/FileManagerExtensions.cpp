#include "MorvaneCore/Hub/FileManagerExtensions.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/PrivateFolders.h"

namespace morvane {

namespace fs = std::filesystem;

void moveDownloadedFile(const fs::path& source, const fs::path& destination) {
  platform::files::createPrivateFolders(destination.parent_path());
  // rename replaces the destination in one step; removing it first could destroy a file another
  // writer put there when our own source turns out to be gone.
  fs::rename(source, destination);
}

void writeAtomically(const fs::path& path, std::string_view bytes) {
  platform::files::writeAtomically(path, bytes, platform::files::FileAccess::ownerOnly);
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
