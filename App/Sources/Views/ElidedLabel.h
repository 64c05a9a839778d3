// A one-line plain-text label that ends in "…" when it is narrower than its text, instead of
// widening its layout or being cut mid-letter.
#pragma once

#include <QLabel>

namespace quibrant {

class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  // The text as drawn at the current width.
  QString shownText() const;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace quibrant
