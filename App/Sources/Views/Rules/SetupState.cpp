/*
 * Maps each setup state to the symbol name and tint of a status row's icon. The trailing returns
 * give a value outside the enumerators the same look as attention.
 */
#include "Views/Rules/SetupState.h"

namespace quibrant {

std::string symbolImage(SetupState state) {
  switch (state) {
    case SetupState::complete:
      return "checkmark.circle.fill";
    case SetupState::attention:
      return "circle";
    case SetupState::working:
      return "clock";
    case SetupState::error:
      return "exclamationmark.circle.fill";
  }
  return "circle";
}

Tint tint(SetupState state) {
  switch (state) {
    case SetupState::complete:
      return Tint::green;
    case SetupState::attention:
      return Tint::secondary;
    case SetupState::working:
      // Work in progress takes the accent colour rather than a status colour.
      return Tint::brandRose;
    case SetupState::error:
      return Tint::orange;
  }
  return Tint::secondary;
}

}  // namespace quibrant
