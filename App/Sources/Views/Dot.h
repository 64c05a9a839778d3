// A small filled circle: the overlay's listening dot and the header's status dot.
#pragma once

#include <QColor>
#include <QWidget>

namespace quibrant {

class Dot : public QWidget {
  Q_OBJECT

 public:
  Dot(int diameter, QColor color, QWidget* parent = nullptr);

  void setColor(const QColor& color);
  const QColor& color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
};

}  // namespace quibrant
