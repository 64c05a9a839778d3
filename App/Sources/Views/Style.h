// Fonts and colours of the views. Sizes are logical pixels: one point of the layout is one pixel,
// and fractional font sizes stay fractional.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <optional>

class QLabel;
class QWidget;

#include "Views/Rules/Color.h"
#include "Views/Rules/Tint.h"

namespace quibrant::style {

// The system font at `size` logical pixels.
QFont systemFont(double size, QFont::Weight weight = QFont::Normal);
// The size in logical pixels that systemFont was made with.
double fontSizeInPixels(const QFont& font);

// The text styles of the panel.
QFont headline();
QFont subheadline(QFont::Weight weight = QFont::Normal);
QFont caption(QFont::Weight weight = QFont::Normal);
QFont caption2();

QColor qColor(const Color& color, double opacity = 1);
QColor white(double opacity);
QColor tintColor(Tint tint, const QPalette& palette);
QColor secondaryText(const QPalette& palette);
QColor tertiaryText(const QPalette& palette);
QColor separator(const QPalette& palette);
QColor controlBackground(const QPalette& palette);

// Sets the colour a label or other text widget draws its text in.
void setForeground(QWidget& widget, const QColor& color);

// A label that shows `text` as plain text (never as markup), in `font`, in the palette's text
// colour unless `color` is given.
QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent,
                   const std::optional<QColor>& color = std::nullopt);
// A horizontal separator line, indented by `leadingIndent` on the leading side.
QWidget* divider(QWidget* parent, int leadingIndent = 0);

}  // namespace quibrant::style
