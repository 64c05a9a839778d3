// A notice without a background: an icon beside a title and a message that wraps onto as many lines
// as it needs.
#pragma once

#include <QColor>
#include <QWidget>
#include <string>

namespace quibrant {

class WrappingText;

class InlineNotice : public QWidget {
  Q_OBJECT

 public:
  InlineNotice(const std::string& title, const std::string& message, const std::string& systemImage,
               const QColor& color, QWidget* parent = nullptr);

  void setMessage(const std::string& message);
  QString message() const;

 private:
  WrappingText* message_;
};

}  // namespace quibrant
