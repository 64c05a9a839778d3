// A run of plain text that wraps at word boundaries, and inside a word that is wider than the line,
// so that it never runs past its width. Recognised and translated texts are shown as they are:
// markup is never interpreted.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>
#include <utility>

class QTextLayout;

namespace quibrant {

class WrappingText : public QWidget {
  Q_OBJECT

 public:
  WrappingText(QString text, QFont font, QColor color, QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return text_; }
  const QColor& color() const { return color_; }
  // The number of lines the text takes at the widget's current width.
  int lineCount() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Lays the text out at `width`; returns the height and the number of lines.
  std::pair<qreal, int> layOut(qreal width, QTextLayout& layout) const;

  QString text_;
  QColor color_;
};

}  // namespace quibrant
