/*
 * Checks placedOnScreens, which moves a window frame fully onto one screen area without changing
 * its size.
 */
#include <gtest/gtest.h>

#include "Views/Rules/ScreenPlacement.h"

namespace quibrant {
namespace {

// Worked cases: a frame spanning x 1450–1850 has 150 px on the left screen and 250 on the right,
// so it moves to x 1600. Below the right screen, y becomes 1024 − 180 = 844. Far off, it goes to
// the nearest corner, 2880 − 400 = 2480. A frame wider than its screen keeps x 0. With no screens,
// it stays where it is.
TEST(ScreenPlacement, BringsTheWholeFrameOntoTheScreenItOverlapsMostOrTheNearest) {
  // A large screen with a smaller one to its right, top edges aligned.
  const QRect left(0, 0, 1600, 1200);
  const QRect right(1600, 0, 1280, 1024);
  const QList<QRect> two = {left, right};
  struct Case {
    const char* name;
    QList<QRect> areas;
    QRect frame;
    QPoint placed;
  };
  const Case cases[] = {
      {"insideTheFirst", two, {200, 900, 400, 180}, {200, 900}},
      {"insideTheSecond", two, {2000, 100, 400, 180}, {2000, 100}},
      {"acrossTheTwoGoesWhereMostOfItIs", two, {1450, 100, 400, 180}, {1600, 100}},
      {"belowTheSmallerScreen", two, {2000, 1100, 400, 180}, {2000, 844}},
      {"farOffGoesToTheNearest", two, {5000, 3000, 400, 180}, {2480, 844}},
      {"aboveAndLeftOfEverything", two, {-3000, -500, 400, 180}, {0, 0}},
      {"partlyOffTheBottom", {left}, {200, 1100, 400, 180}, {200, 1020}},
      {"widerThanTheScreenKeepsItsLeftEdgeOnIt",
       {QRect(0, 0, 300, 200)},
       {50, 50, 400, 100},
       {0, 50}},
      {"noScreen", {}, {5000, 3000, 400, 180}, {5000, 3000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect placed = placedOnScreens(c.frame, c.areas);
    EXPECT_EQ(placed.topLeft(), c.placed);
    // Placement may only move the frame; its size must stay the same in every case.
    EXPECT_EQ(placed.size(), c.frame.size());
  }
}

}  // namespace
}  // namespace quibrant
