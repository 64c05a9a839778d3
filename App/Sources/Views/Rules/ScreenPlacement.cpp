#include "Views/Rules/ScreenPlacement.h"

#include <algorithm>
#include <cstdint>

namespace quibrant {
namespace {

int64_t overlap(const QRect& a, const QRect& b) {
  const QRect common = a.intersected(b);
  return common.isEmpty() ? 0 : int64_t(common.width()) * common.height();
}

// The squared distance between the nearest points of the two rectangles; 0 when they touch.
int64_t squaredGap(const QRect& a, const QRect& b) {
  const int64_t dx = std::max({0, b.left() - a.right(), a.left() - b.right()});
  const int64_t dy = std::max({0, b.top() - a.bottom(), a.top() - b.bottom()});
  return dx * dx + dy * dy;
}

// The offset along one axis that brings [start, start + size) into [low, low + room).
int into(int start, int size, int low, int room) {
  if (size >= room || start < low) return low;
  return std::min(start, low + room - size);
}

}  // namespace

QRect placedOnScreens(const QRect& frame, const QList<QRect>& areas) {
  if (areas.isEmpty()) return frame;
  for (const QRect& area : areas) {
    if (area.contains(frame)) return frame;
  }
  const QRect* best = &areas.front();
  for (const QRect& area : areas) {
    const int64_t more = overlap(frame, area) - overlap(frame, *best);
    if (more > 0 || (more == 0 && squaredGap(frame, area) < squaredGap(frame, *best))) best = &area;
  }
  return QRect(QPoint(into(frame.x(), frame.width(), best->x(), best->width()),
                      into(frame.y(), frame.height(), best->y(), best->height())),
               frame.size());
}

}  // namespace quibrant
