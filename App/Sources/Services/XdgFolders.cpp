/*
 * Resolves the user's XDG base folders from the environment. Each uses its own variable when that
 * holds an absolute path, else HOME with a fixed subpath, else nothing.
 */
#include "Services/XdgFolders.h"

#include <cstdlib>

namespace quibrant {
namespace {

std::optional<std::filesystem::path> absoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  // Unset, empty and relative values are all unusable alike: only a value starting with '/'
  // passes.
  if (value == nullptr || *value != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> baseFolder(const char* variable, const char* underHome) {
  if (auto folder = absoluteVariable(variable)) return folder;
  // For example, XDG_DATA_HOME=data with HOME=/home/u gives /home/u/.local/share, because the
  // relative variable is skipped.
  if (auto home = absoluteVariable("HOME")) return *home / underHome;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> configHome() {
  return baseFolder("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> dataHome() {
  return baseFolder("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> stateHome() {
  return baseFolder("XDG_STATE_HOME", ".local/state");
}

}  // namespace quibrant
