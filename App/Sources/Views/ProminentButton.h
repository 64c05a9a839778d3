// A large button filled with its tint, white title and icon: the panel's primary button.
#pragma once

#include <QColor>
#include <QPushButton>
#include <string>

namespace quibrant {

class ProminentButton : public QPushButton {
  Q_OBJECT

 public:
  explicit ProminentButton(QWidget* parent = nullptr);

  void setContent(const QString& title, const std::string& symbol, const QColor& tint);
  const QColor& tint() const { return tint_; }
  const std::string& symbol() const { return symbol_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string symbol_;
  QColor tint_;
};

}  // namespace quibrant
