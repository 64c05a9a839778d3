/*
 * Lays out plain text with QTextLayout, wrapping at word boundaries or anywhere, and reports its
 * size through Qt's height-for-width protocol. layOut is the one place that positions lines.
 * heightForWidth, lineCount and paintEvent each build a fresh layout through it, so measuring and
 * drawing agree. sizeHint asks for one line's width, and the enclosing layout narrows it.
 */
#include "Views/WrappingText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace quibrant {

WrappingText::WrappingText(QString text, QFont font, QColor color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), color_(color) {
  setFont(font);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void WrappingText::setText(const QString& text) {
  // The same text does nothing; otherwise updateGeometry lets the layout ask for a new height
  // before the repaint.
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
}

std::pair<qreal, int> WrappingText::layOut(qreal width, QTextLayout& layout) const {
  QTextOption option(Qt::AlignLeading);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setText(text_);
  layout.setFont(font());
  layout.setTextOption(option);
  const qreal leading = QFontMetricsF(font()).leading();
  qreal y = 0;
  int lines = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // A width below 1, such as the 0 of a widget not yet laid out, is treated as 1 so each line
    // still gets a width.
    line.setLineWidth(std::max<qreal>(width, 1));
    // The font's leading goes only between lines: two 15-pixel lines with a leading of 2 give 32,
    // not 34.
    if (lines > 0) y += leading;
    line.setPosition(QPointF(0, y));
    y += line.height();
    ++lines;
  }
  layout.endLayout();
  return {y, lines};
}

int WrappingText::heightForWidth(int width) const {
  QTextLayout layout;
  // Rounding up keeps the last line's fractional height from being clipped.
  return static_cast<int>(std::ceil(layOut(width, layout).first));
}

int WrappingText::lineCount() const {
  QTextLayout layout;
  return layOut(width(), layout).second;
}

QSize WrappingText::sizeHint() const {
  // As wide as the text on one line; a layout narrows it and asks for the height at that width.
  int natural = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_)));
  return QSize(natural, heightForWidth(std::max(natural, 1)));
}

QSize WrappingText::minimumSizeHint() const {
  // The text may narrow to nothing but is never shorter than one line of the font.
  return QSize(0, static_cast<int>(std::ceil(QFontMetricsF(font()).height())));
}

void WrappingText::paintEvent(QPaintEvent*) {
  QTextLayout layout;
  layOut(width(), layout);
  QPainter painter(this);
  painter.setPen(color_);
  layout.draw(&painter, QPointF(0, 0));
}

}  // namespace quibrant
