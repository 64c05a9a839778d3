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

  // At least 168 wide, and never narrower than its title and icon need.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string symbol_;
  QColor tint_;
};

}  // namespace quibrant
