// Where a window goes so that the whole of it is on a connected screen.
#pragma once

#include <QList>
#include <QRect>

namespace quibrant {

// `frame` itself when one of `areas` (the screens' available areas) holds all of it; otherwise
// `frame` moved, by as little as it takes, into the area it overlaps most or, overlapping none,
// the nearest one. A frame larger than that area keeps its top-left corner in it. No areas:
// `frame`.
QRect placedOnScreens(const QRect& frame, const QList<QRect>& areas);

}  // namespace quibrant
