// Resolution of user-given paths.
#pragma once

#include <string>

namespace morvane {

// Expands a leading "~" or "~user"; a relative result is appended to the current directory, with no
// further normalisation of "." or "..".
std::string resolveAbsolutePath(const std::string& path);

}  // namespace morvane
