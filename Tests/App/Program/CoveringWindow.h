// A plain window of another program, mapped above all others on a display, and the order in
// which the display stacks its windows.
#pragma once

#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace programtest {

class CoveringWindow {
 public:
  // Throws std::runtime_error when the display cannot be opened.
  explicit CoveringWindow(const std::string& display);
  ~CoveringWindow();
  CoveringWindow(const CoveringWindow&) = delete;
  CoveringWindow& operator=(const CoveringWindow&) = delete;

  unsigned long id() const { return window_; }

 private:
  Display* connection_ = nullptr;
  unsigned long window_ = 0;
};

// The windows at the top of `display`'s tree, from the bottom of the stack to its top.
std::vector<unsigned long> stackingOrder(const std::string& display);

}  // namespace programtest
