// The user's base folders of the XDG base-directory rules.
#pragma once

#include <filesystem>
#include <optional>

namespace quibrant {

// $XDG_CONFIG_HOME, else $HOME/.config; nothing when neither is usable. Relative values are
// ignored, as the rules ask.
std::optional<std::filesystem::path> configHome();
// $XDG_DATA_HOME, else $HOME/.local/share.
std::optional<std::filesystem::path> dataHome();
// $XDG_STATE_HOME, else $HOME/.local/state.
std::optional<std::filesystem::path> stateHome();

}  // namespace quibrant
