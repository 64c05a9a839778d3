// A private X display for tests that draw real windows with real fonts.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

namespace viewtest {

// Starts Xvfb on a free display number and waits (at most ten seconds) until it takes
// connections; throws std::runtime_error when it does not. The server is ended by its pid.
class XvfbDisplay {
 public:
  XvfbDisplay();
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // ":<number>", the value for DISPLAY.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace viewtest
