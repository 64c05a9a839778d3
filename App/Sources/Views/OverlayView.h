// The subtitle card: a "Listening" header with the language pair, then the two newest lines, each
// the recognised text above its translation, the newest larger and brighter.
#pragma once

#include <QWidget>
#include <vector>

#include "QuibrantCore/SubtitleLine.h"

class QVBoxLayout;

namespace quibrant {

class Settings;

// A function of its lines and the settings' text size, colour and languages: it rebuilds its
// content whenever one of those settings changes. 804 wide (760 of text and 22 on each side); its
// height follows the content.
class OverlayView : public QWidget {
  Q_OBJECT

 public:
  // `lines` oldest first; `settings` outlives the view.
  OverlayView(std::vector<SubtitleLine> lines, Settings& settings, QWidget* parent = nullptr);

  static constexpr int contentWidth = 760;
  static constexpr int horizontalPadding = 22;
  static constexpr int verticalPadding = 16;

  // The card's ideal size: its fixed width and the height its content takes at that width.
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  QWidget* makeHeader();
  QWidget* makeLineArea();

  std::vector<SubtitleLine> lines_;
  Settings& settings_;
  QVBoxLayout* layout_;
};

}  // namespace quibrant
