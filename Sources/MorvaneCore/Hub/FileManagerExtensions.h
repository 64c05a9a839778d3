// File operations of the download cache.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace morvane {

// Replaces `destination` with `source`, creating the destination's folders (private). Throws
// std::filesystem::filesystem_error.
void moveDownloadedFile(const std::filesystem::path& source,
                        const std::filesystem::path& destination);

// Writes `bytes` to a temporary file beside `path`, flushes it and renames it over `path`, so that
// readers see the old content or the new, never a part, even after a crash. The file is the
// owner's alone (0600). Throws std::filesystem::filesystem_error.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes);

// The regular files (not links) below `folder` whose path holds no hidden (dot) entry, in
// enumeration order;
// empty when the folder cannot be opened.
std::vector<std::filesystem::path> getFileUrls(const std::filesystem::path& folder);

}  // namespace morvane
