/*
 * Opens a connection of its own to the named display and sends the window one WM_PROTOCOLS client
 * message carrying the WM_DELETE_WINDOW atom. Closing the display then flushes the queued request
 * before returning.
 */
#include "CloseRequest.h"

#include <X11/Xlib.h>

namespace programtest {

bool requestClose(const std::string& display, unsigned long window) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(connection, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(connection, window, False, NoEventMask, &event);
  XCloseDisplay(connection);
  return true;
}

}  // namespace programtest
