// Files that are replaced whole: written under a unique temporary name beside their final path,
// flushed to disk, then renamed into place and the folder flushed, so a reader never sees half a
// file, not even after a crash or a power cut.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

namespace platform::files {

// Who may read a file once it is in place: whoever the umask lets, or its owner alone (mode 0600
// whatever the umask), for the program's own caches and models.
enum class FileAccess { umask, ownerOnly };

class AtomicFile {
 public:
  // Creates ".<name>.tmp-XXXXXX" (a fresh random suffix, created exclusively) beside `path`.
  // Throws std::filesystem::filesystem_error with the system's reason when it cannot.
  explicit AtomicFile(std::filesystem::path path, FileAccess access = FileAccess::umask);
  // Removes the temporary file unless committed.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Throws std::filesystem::filesystem_error naming the final path and the system's reason.
  void write(std::span<const std::byte> bytes);
  void write(std::string_view bytes) { write(std::as_bytes(std::span(bytes))); }
  // Flushes the file to disk, renames it to the final path and flushes the folder.
  void commit();

 private:
  [[noreturn]] void fail(const char* doing, int error) const;

  std::filesystem::path path_;
  std::filesystem::path temporary_;
  int descriptor_ = -1;
};

// ".<name>.tmp-XXXXXX" beside `path`, with a fresh random suffix on every call.
std::filesystem::path temporarySibling(const std::filesystem::path& path);

// Writes `bytes` to `path` through an AtomicFile.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes,
                     FileAccess access = FileAccess::umask);

// Flushes a folder's entries (names created, renamed or removed in it) to disk; throws
// std::filesystem::filesystem_error with the system's reason.
void syncFolder(const std::filesystem::path& folder);

}  // namespace platform::files
