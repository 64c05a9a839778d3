// The state icon of a status row.
#pragma once

#include <string>

#include "Views/Rules/Tint.h"

namespace quibrant {

enum class SetupState { complete, attention, working, error };

// The symbol name of the state's icon ("checkmark.circle.fill", ...).
std::string symbolImage(SetupState state);
Tint tint(SetupState state);

}  // namespace quibrant
