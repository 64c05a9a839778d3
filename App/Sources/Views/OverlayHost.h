// The content of the subtitle window: the card over the model's lines and settings, made again
// whenever a line is appended or trimmed. The host takes the card's size, so a window around it
// follows the card.
#pragma once

#include <QWidget>

class QVBoxLayout;

namespace quibrant {

class AppModel;
class OverlayView;

class OverlayHost : public QWidget {
  Q_OBJECT

 public:
  // `model` outlives the host.
  explicit OverlayHost(AppModel& model, QWidget* parent = nullptr);

  const OverlayView& card() const { return *card_; }

 private:
  void rebuild();

  AppModel& model_;
  QVBoxLayout* layout_;
  OverlayView* card_ = nullptr;
};

}  // namespace quibrant
