/*
 * A CoveringWindow opens a display connection that it holds for its whole life. It creates a
 * black, borderless window the size of the default screen, maps it raised and syncs, so the window
 * is on the server before the constructor returns. The destructor destroys the window, then closes
 * the connection. stackingOrder uses a separate short-lived connection and returns an empty list
 * when the display cannot be opened or the tree query fails.
 */
#include "CoveringWindow.h"

#include <X11/Xlib.h>

#include <stdexcept>

namespace programtest {

CoveringWindow::CoveringWindow(const std::string& display)
    : connection_(XOpenDisplay(display.c_str())) {
  if (!connection_) throw std::runtime_error("cannot open display " + display);
  const int screen = DefaultScreen(connection_);
  window_ = XCreateSimpleWindow(connection_, RootWindow(connection_, screen), 0, 0,
                                unsigned(DisplayWidth(connection_, screen)),
                                unsigned(DisplayHeight(connection_, screen)), 0, 0,
                                BlackPixel(connection_, screen));
  XMapRaised(connection_, window_);
  XSync(connection_, False);
}

CoveringWindow::~CoveringWindow() {
  XDestroyWindow(connection_, window_);
  XCloseDisplay(connection_);
}

std::vector<unsigned long> stackingOrder(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return {};
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<unsigned long> order;
  if (XQueryTree(connection, DefaultRootWindow(connection), &root, &parent, &children, &count)) {
    order.assign(children, children + count);
    XFree(children);
  }
  XCloseDisplay(connection);
  return order;
}

}  // namespace programtest
