/*
 * Turns a user-given path into an absolute one. A leading tilde is replaced by a home folder found
 * through HOME or the password database, and a path that is still relative is joined to the
 * current directory.
 */
#include "MorvaneCore/PathExtensions.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

namespace morvane {
namespace {

// The home folder of `user`, or of the current user when empty; nothing when unknown.
std::optional<std::string> homeFolder(const std::string& user) {
  if (user.empty()) {
    // An unset or empty HOME falls through to the password entry of the real user id.
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  int status = user.empty()
                   ? getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)
                   : getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
  if (status != 0 || !found || !found->pw_dir) return std::nullopt;
  return std::string(found->pw_dir);
}

std::string expandingTilde(const std::string& path) {
  if (!path.starts_with("~")) return path;
  size_t slash = path.find('/');
  // For "~user/docs" the user is "user" and the rest is "/docs"; a bare "~" gives an empty user,
  // which means the current one.
  std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::optional<std::string> home = homeFolder(user);
  if (!home) return path;
  return *home + (slash == std::string::npos ? "" : path.substr(slash));
}

}  // namespace

std::string resolveAbsolutePath(const std::string& path) {
  std::string expanded = expandingTilde(path);
  if (expanded.starts_with("/")) return expanded;
  std::error_code error;
  std::string current = std::filesystem::current_path(error).string();
  while (expanded.size() > 1 && expanded.ends_with("/")) expanded.pop_back();
  if (current.ends_with("/")) return current + expanded;
  return current + "/" + expanded;
}

}  // namespace morvane
