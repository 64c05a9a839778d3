// The window of the live subtitles: borderless, translucent, above every other window, on every
// workspace, never taking the focus, moved by dragging its background.
#pragma once

#include <QPoint>
#include <QWidget>
#include <memory>
#include <optional>

#include "Model/AppServices.h"

namespace quibrant {

class Settings;

// Under X11 (and XWayland) it bypasses the window manager (override-redirect), so that it stays
// above full-screen windows and the application places it itself. Its place is the bottom-left
// corner's offset from the bottom-left of the primary screen's available area: the settings'
// origin at first, then wherever the user dragged it (kept in the settings store under
// `autosaveKey`), moved onto the nearest screen when that place would leave any of the window off
// every screen. The bottom edge stays put when the content grows or shrinks.
class SubtitleWindow : public QWidget, public OverlayWindow {
  Q_OBJECT

 public:
  static constexpr const char* autosaveKey = "quibrant.overlay";

  // Makes the window around `content` (taking it over), places and shows it without activating
  // it. `settings` must outlive the window.
  static std::unique_ptr<SubtitleWindow> open(QWidget* content, Settings& settings);

  void close() override { QWidget::close(); }

  // The bottom-left corner's offset from the bottom-left of the available area (y upwards).
  QPoint origin() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  SubtitleWindow(QWidget* content, Settings& settings);
  void placeAt(QPoint origin);
  // Moves the window onto a screen when it is not wholly on one, and logs it.
  void keepOnScreen();
  std::optional<QPoint> savedOrigin() const;

  Settings& settings_;
  std::optional<QPoint> dragOffset_;  // the pointer's offset from the top-left while dragging
};

}  // namespace quibrant
