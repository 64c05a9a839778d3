/*
 * Shared fonts, colours and small widgets for the panel's views. Font sizes are given in logical
 * pixels and converted to Qt point sizes through the primary screen's logical DPI, so
 * fontSizeInPixels undoes systemFont. Text colours are the palette's window text with reduced
 * alpha, so they follow light and dark palettes, while the named tints map to fixed colours.
 */
#include "Views/Style.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QWidget>

namespace quibrant::style {
namespace {

// Qt sizes fonts in points of 1/72 inch; the layout speaks of logical pixels.
double pixelsPerPoint() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a screen, 96 DPI is assumed, which makes a point 96/72 ≈ 1.33 pixels.
  double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
  return dpi / 72.0;
}

}  // namespace

QFont systemFont(double size, QFont::Weight weight) {
  QFont font = QGuiApplication::font();
  // At 96 DPI, for example, a size of 12 becomes 9 points.
  font.setPointSizeF(size / pixelsPerPoint());
  font.setWeight(weight);
  return font;
}

double fontSizeInPixels(const QFont& font) {
  return font.pointSizeF() * pixelsPerPoint();
}

// The desktop's text styles, a little larger than the layout's first platform draws them, so
// that captions stay legible at a pixel per point.
QFont headline() {
  return systemFont(14, QFont::DemiBold);
}
QFont subheadline(QFont::Weight weight) {
  return systemFont(12.5, weight);
}
QFont caption(QFont::Weight weight) {
  return systemFont(11, weight);
}
QFont caption2() {
  return systemFont(10.5);
}

// The colour's own opacity is multiplied by `opacity`: a colour at 0.5 opacity with an `opacity`
// of 0.5 gives an alpha of 0.25.
QColor qColor(const Color& color, double opacity) {
  return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                          static_cast<float>(color.blue),
                          static_cast<float>(color.opacity * opacity));
}

QColor white(double opacity) {
  return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity));
}

QColor tintColor(Tint tint, const QPalette& palette) {
  switch (tint) {
    case Tint::green:
      return QColor(52, 199, 89);
    case Tint::orange:
      return QColor(255, 149, 0);
    case Tint::red:
      return QColor(255, 59, 48);
    case Tint::secondary:
      // Secondary follows the palette, so it matches secondaryText exactly.
      return secondaryText(palette);
    case Tint::brandRose:
      return qColor(Color::brandRose());
  }
  return secondaryText(palette);
}

QColor secondaryText(const QPalette& palette) {
  QColor color = palette.color(QPalette::WindowText);
  color.setAlphaF(0.55f);
  return color;
}

QColor tertiaryText(const QPalette& palette) {
  QColor color = palette.color(QPalette::WindowText);
  color.setAlphaF(0.3f);
  return color;
}

QColor separator(const QPalette& palette) {
  return palette.color(QPalette::Mid);
}

QColor controlBackground(const QPalette& palette) {
  return palette.color(QPalette::Base);
}

// All three text roles are set because different kinds of widget draw their text with different
// roles.
void setForeground(QWidget& widget, const QColor& color) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  palette.setColor(QPalette::ButtonText, color);
  widget.setPalette(palette);
}

QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent,
                   const std::optional<QColor>& color) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  // Without a colour the label keeps the palette it inherits.
  if (color) setForeground(*label, *color);
  return label;
}

QWidget* divider(QWidget* parent, int leadingIndent) {
  auto* holder = new QWidget(parent);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(leadingIndent, 0, 0, 0);
  auto* line = new QFrame(holder);
  line->setFrameShape(QFrame::NoFrame);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  // The separator colour comes from the parent's palette when there is a parent, else from the
  // line's own palette.
  palette.setColor(QPalette::Window, separator(parent ? parent->palette() : palette));
  line->setPalette(palette);
  row->addWidget(line);
  // The holder is fixed at 1 pixel as well, so the layout cannot add space around the line.
  holder->setFixedHeight(1);
  return holder;
}

}  // namespace quibrant::style
