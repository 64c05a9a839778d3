// The small icons of the views, drawn from SVG resources under their symbol names, and the logo.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QWidget>
#include <string>
#include <vector>

namespace quibrant {

// Every symbol name the views use ("checkmark.circle.fill", "play.fill", ...).
const std::vector<std::string>& symbolNames();

// The symbol in `color`, `size` logical pixels square, sharp on screens of `devicePixelRatio`.
// Throws std::invalid_argument for a name that is not in the table.
QPixmap symbolPixmap(const std::string& name, const QColor& color, int size,
                     qreal devicePixelRatio = 1);
QIcon symbolIcon(const std::string& name, const QColor& color, int size);

// The application logo, scaled to fit `size` with its aspect kept.
QPixmap logoPixmap(QSize size, qreal devicePixelRatio = 1);

// One symbol drawn centred in a box of fixed width; the glyph is `glyphSize` pixels square.
class SymbolImage : public QWidget {
  Q_OBJECT

 public:
  SymbolImage(std::string name, QColor color, int glyphSize, int boxWidth,
              QWidget* parent = nullptr);

  void setSymbol(std::string name, QColor color);
  // A quarter turn clockwise (a right chevron then points down).
  void setRotatedQuarterTurn(bool rotated);

  const std::string& symbol() const { return name_; }
  const QColor& color() const { return color_; }
  bool isRotatedQuarterTurn() const { return rotated_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string name_;
  QColor color_;
  int glyphSize_;
  bool rotated_ = false;
};

}  // namespace quibrant
