/*
 * Builds, places and drags the subtitle window. open creates the window, sizes it to its content,
 * and places it at the origin kept in the settings store, or else at the settings' overlay origin.
 * It then pulls the window onto a connected screen and shows it. origin and placeAt convert
 * between widget coordinates and an offset from the bottom-left of the primary screen's available
 * area, with y pointing up. A left-button drag moves the window and, on release, writes the new
 * origin to the store; a resize keeps the bottom edge fixed except during a drag.
 */
#include "Views/SubtitleWindow.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>
#include <nlohmann/json.hpp>

#include "Services/DebugLog.h"
#include "Services/Settings.h"
#include "Views/Rules/ScreenPlacement.h"

namespace quibrant {
namespace {

// With no primary screen this falls back to a 1024 by 768 area at (0, 0), so origin and placeAt
// still compute.
QRect availableArea() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

std::unique_ptr<SubtitleWindow> SubtitleWindow::open(QWidget* content, Settings& settings) {
  std::unique_ptr<SubtitleWindow> window(new SubtitleWindow(content, settings));
  // adjustSize must come first: placeAt subtracts height(), so the content's size has to be in
  // force before placing.
  window->adjustSize();
  window->placeAt(window->savedOrigin().value_or(
      QPoint(static_cast<int>(std::lround(settings.overlayOriginX())),
             static_cast<int>(std::lround(settings.overlayOriginY())))));
  window->keepOnScreen();
  window->show();
  return window;
}

SubtitleWindow::SubtitleWindow(QWidget* content, Settings& settings)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint |
                           Qt::NoDropShadowWindowHint),
      settings_(settings) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The window takes its content's own size after every change of lines or appearance.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(content);
}

QPoint SubtitleWindow::origin() const {
  const QRect area = availableArea();
  // Example: an area of (0, 0, 1920, 1050) has bottom 1049, so a window at y 950 that is 100 high
  // gives a y offset of 1049 + 1 - 1050 = 0, resting on the area's bottom edge.
  return {x() - area.left(), area.bottom() + 1 - (y() + height())};
}

void SubtitleWindow::placeAt(QPoint origin) {
  const QRect area = availableArea();
  // This is the inverse of origin: placeAt followed by origin returns the same point, as long as
  // the height does not change between the two calls.
  move(area.left() + origin.x(), area.bottom() + 1 - origin.y() - height());
}

void SubtitleWindow::keepOnScreen() {
  // A place kept from a screen that is no longer connected would show the subtitles to nobody.
  QList<QRect> areas;
  for (const QScreen* screen : QGuiApplication::screens()) areas << screen->availableGeometry();
  // When placedOnScreens gives back the same rectangle there is nothing to move or log.
  const QRect placed = placedOnScreens(geometry(), areas);
  if (placed == geometry()) return;
  // Both origins are read around the move, so the log shows them in the saved coordinates rather
  // than as raw screen positions.
  const QPoint from = origin();
  move(placed.topLeft());
  const QPoint to = origin();
  DebugLog::log("overlay: origin (" + std::to_string(from.x()) + ", " + std::to_string(from.y()) +
                ") is off every screen; opening at (" + std::to_string(to.x()) + ", " +
                std::to_string(to.y()) + ")");
}

std::optional<QPoint> SubtitleWindow::savedOrigin() const {
  const auto saved = settings_.store().object(autosaveKey);
  // A missing entry, or anything other than an object with numeric x and y, yields nothing, and
  // open then uses the settings' origin.
  if (!saved || !saved->is_object()) return std::nullopt;
  const auto x = saved->find("x");
  const auto y = saved->find("y");
  if (x == saved->end() || y == saved->end() || !x->is_number() || !y->is_number())
    return std::nullopt;
  // Stored numbers may be fractional; they are rounded to the nearest pixel, with halves going
  // away from zero.
  return QPoint(static_cast<int>(std::lround(x->get<double>())),
                static_cast<int>(std::lround(y->get<double>())));
}

void SubtitleWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // Recording the offset starts a drag; other buttons are passed on and leave any drag untouched.
  dragOffset_ = event->globalPosition().toPoint() - pos();
}

void SubtitleWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!dragOffset_) return QWidget::mouseMoveEvent(event);
  // The window moves only while a drag is recorded; plain hovering falls through to QWidget.
  move(event->globalPosition().toPoint() - *dragOffset_);
}

void SubtitleWindow::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing any other button during a drag is passed on, so the drag goes on.
  if (!dragOffset_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  move(event->globalPosition().toPoint() - *dragOffset_);
  dragOffset_.reset();
  const QPoint kept = origin();
  // The origin is written only when a drag ends, not on every move, so each drag makes one write
  // to the store.
  settings_.store().set(autosaveKey, {{"x", kept.x()}, {"y", kept.y()}});
}

void SubtitleWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Keep the bottom edge where it was.
  const QSize old = event->oldSize();
  // Skipped during a drag, so the window does not jump from under the pointer, and on the first
  // resize, whose old size is invalid. Example: growing from 80 to 120 high moves y up by 40.
  if (old.isValid() && old.height() != height() && !dragOffset_)
    move(x(), y() + old.height() - height());
}

}  // namespace quibrant
