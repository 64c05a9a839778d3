/*
 * Paints a fixed-size filled circle in one colour, and repaints only when setColor actually
 * changes that colour.
 */
#include "Views/Dot.h"

#include <QPainter>

namespace quibrant {

Dot::Dot(int diameter, QColor color, QWidget* parent) : QWidget(parent), color_(color) {
  setFixedSize(diameter, diameter);
}

void Dot::setColor(const QColor& color) {
  // Returning early on an equal colour means repeated refreshes with the same status schedule no
  // repaint.
  if (color == color_) return;
  color_ = color;
  update();
}

void Dot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color_);
  painter.drawEllipse(rect());
}

}  // namespace quibrant
