// The named colours of the panel's icons, dots and buttons; the widgets map them onto the palette.
#pragma once

namespace quibrant {

enum class Tint { green, orange, red, secondary, brandRose };

}  // namespace quibrant
