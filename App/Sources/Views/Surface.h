// A rounded card on the control background that fills the available width, holding one content
// widget with equal padding on every side.
#pragma once

#include <QWidget>

namespace quibrant {

class Surface : public QWidget {
  Q_OBJECT

 public:
  // Takes ownership of `content`.
  Surface(int padding, QWidget* content, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace quibrant
