// The model runtime's files replaced whole (platform::files::AtomicFile), the owner's alone
// (0600) as the model folders that hold them are, with failures reported as
// MLModelError(modelNotFound) naming the path and the system's reason.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "Platform/Files/AtomicFile.h"

namespace platform::ml {

class AtomicFile {
 public:
  // Creates ".<name>.tmp-XXXXXX" (a fresh random suffix, created exclusively) beside `path`.
  explicit AtomicFile(std::filesystem::path path);

  void write(std::span<const std::byte> bytes);
  void write(std::string_view bytes) { write(std::as_bytes(std::span(bytes))); }
  // Flushes the file to disk, renames it to the final path and flushes the folder.
  void commit();

 private:
  std::filesystem::path path_;
  files::AtomicFile file_;
};

using files::temporarySibling;

// Writes `bytes` to `path` through an AtomicFile.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes);

// Flushes a folder's entries (names created, renamed or removed in it) to disk.
void syncFolder(const std::filesystem::path& folder);

}  // namespace platform::ml
