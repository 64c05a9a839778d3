// A private X server and one application on it for a whole test binary.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "XvfbDisplay.h"

namespace viewtest {

// One X server and one application on it for the whole test binary, on the "xcb" platform.
class XvfbEnvironment : public testing::Environment {
 public:
  void SetUp() override;
  // The application goes before its display.
  void TearDown() override;

 private:
  std::unique_ptr<XvfbDisplay> display_;
};

}  // namespace viewtest
