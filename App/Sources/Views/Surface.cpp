/*
 * Paints a rounded card behind one padded content widget: the constructor lays out the content
 * with equal margins, and paintEvent fills and outlines the widget's rectangle in the palette's
 * colours.
 */
#include "Views/Surface.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Views/Style.h"

namespace quibrant {

Surface::Surface(int padding, QWidget* content, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(padding, padding, padding, padding);
  layout->addWidget(content);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void Surface::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  // The half-pixel inset puts the 1-pixel outline on pixel centres, so it is drawn crisp and not
  // clipped at the widget's edge.
  card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  painter.fillPath(card, style::controlBackground(palette()));
  QColor stroke = style::separator(palette());
  // The separator colour is drawn at 65% of its own alpha, so the outline is fainter than a
  // divider.
  stroke.setAlphaF(stroke.alphaF() * 0.65f);
  painter.setPen(QPen(stroke, 1));
  painter.drawPath(card);
}

}  // namespace quibrant
