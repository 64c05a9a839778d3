// Folders that the program makes for itself: nobody else has any business in them.
#pragma once

#include <filesystem>

namespace platform::files {

// Creates `folder` and its missing parents, each new one with mode 0700 whatever the umask;
// folders that exist are left as they are. Throws std::filesystem::filesystem_error with the
// system's reason.
void createPrivateFolders(const std::filesystem::path& folder);

}  // namespace platform::files
