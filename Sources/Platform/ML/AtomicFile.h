// Files that are replaced whole: written under a temporary name beside their final path, then
// renamed into place, so a reader never sees half a file.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform::ml {

// ".<name>.tmp-<process id>" in the folder of `path`.
std::filesystem::path temporaryPathFor(const std::filesystem::path& path);

// Writes `bytes` to `path` that way. Throws MLModelError(modelNotFound) naming the path when it
// cannot; the temporary file is then removed.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform::ml
