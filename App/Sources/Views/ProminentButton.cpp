/*
 * Paints a filled rounded button with a symbol and a title centred together, in place of the
 * default look. setContent changes the title, symbol and fill tint in one call and asks for a new
 * size and a repaint. sizeHint measures the title, so the button grows with it but is never
 * smaller than 168 by 34.
 */
#include "Views/ProminentButton.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "Views/Style.h"
#include "Views/Symbols.h"

namespace quibrant {
namespace {

constexpr int symbolSize = 14;
constexpr int symbolSpacing = 7;

}  // namespace

ProminentButton::ProminentButton(QWidget* parent) : QPushButton(parent) {
  setFont(style::systemFont(14, QFont::DemiBold));
  setCursor(Qt::PointingHandCursor);
}

void ProminentButton::setContent(const QString& title, const std::string& symbol,
                                 const QColor& tint) {
  setText(title);
  symbol_ = symbol;
  tint_ = tint;
  updateGeometry();
  update();
}

QSize ProminentButton::sizeHint() const {
  // A 100-pixel title gives 100 + 14 + 7 + 32 = 153, which is raised to 168; a 150-pixel title
  // gives 203.
  int width = QFontMetrics(font()).horizontalAdvance(text()) + symbolSize + symbolSpacing + 32;
  return QSize(std::max(width, 168), 34);
}

void ProminentButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = tint_;
  // A disabled button uses the tint at 45 percent alpha; a pressed one darkens it by a factor of
  // 115.
  if (!isEnabled())
    fill.setAlphaF(0.45f);
  else if (isDown())
    fill = fill.darker(115);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
  painter.fillPath(shape, fill);
  if (hasFocus()) {
    painter.setPen(QPen(fill.darker(140), 2));
    painter.drawPath(shape);
  }
  const QColor foreground = style::white(isEnabled() ? 1 : 0.8);
  const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
  const int contentWidth = symbolSize + symbolSpacing + textWidth;
  // The symbol, gap and text are centred as one block; for example, width 168 with content 121
  // gives left = 23.
  const int left = (width() - contentWidth) / 2;
  painter.drawPixmap(left, (height() - symbolSize) / 2,
                     symbolPixmap(symbol_, foreground, symbolSize, devicePixelRatioF()));
  painter.setPen(foreground);
  painter.drawText(QRect(left + symbolSize + symbolSpacing, 0, textWidth + 1, height()),
                   Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace quibrant
