// Files that are written in place, such as a download's partial file or a lock file, in a folder
// where a planted link or a second name of another file must not redirect the writing.
#pragma once

#include <filesystem>

#include "Platform/Files/Descriptor.h"

namespace platform::files {

enum class WhenMissing { fail, create };

// Opens `path` for reading and writing without following a link. A regular file with one name
// is opened as it is; anything else there (a link, dangling or not, a folder, a named pipe, a
// device, a file with other names) is removed and an empty file made in its place. Nothing there:
// an empty file when `create`, else ENOENT. Files made are 0600 whatever the umask. Throws
// std::filesystem::filesystem_error with the system's reason.
Descriptor openSoleFile(const std::filesystem::path& path, WhenMissing whenMissing);

}  // namespace platform::files
