// Asks a window to close, as a window manager's close button does (a WM_DELETE_WINDOW message):
// the private displays of the tests run no window manager.
#pragma once

#include <string>

namespace programtest {

// False when the display cannot be opened.
bool requestClose(const std::string& display, unsigned long window);

}  // namespace programtest
