// Pictures of the subtitle card and the control panel in their main states, drawn on a private X
// display with the machine's fonts and written as PNG files under the build folder. They are for
// people to look at; nothing is compared pixel by pixel.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QVBoxLayout>
#include <filesystem>

#include "PanelTestFixture.h"
#include "Services/Settings.h"
#include "ViewTestSupport.h"
#include "Views/OverlayView.h"
#include "XvfbEnvironment.h"

namespace quibrant {
namespace {

testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new viewtest::XvfbEnvironment);

std::filesystem::path picturesFolder() {
  std::filesystem::path folder = QUIBRANT_PICTURES_DIR;
  std::filesystem::create_directories(folder);
  return folder;
}

// Shows `widget` in a window, lets it draw, and writes what is on screen to `name`.png.
void savePicture(QWidget& widget, const std::string& name) {
  widget.show();
  // Layout requests, the queued showing of new children and the painting are all delivered.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  QImage image = widget.grab().toImage();
  ASSERT_FALSE(image.isNull());
  const std::filesystem::path file = picturesFolder() / (name + ".png");
  ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "PNG")) << file;
  EXPECT_GT(std::filesystem::file_size(file), 1000u) << file;
}

// A backdrop like a video frame behind the translucent card.
class Backdrop : public QWidget {
 public:
  explicit Backdrop(QWidget* card) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->addWidget(card);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, QColor(70, 110, 150));
    gradient.setColorAt(1, QColor(190, 150, 110));
    painter.fillRect(rect(), gradient);
  }
};

TEST(Pictures, SubtitleCardWithNoneOneAndFourLines) {
  viewtest::TestSettings test;
  const std::vector<SubtitleLine> four = {
      {"첫 번째 문장입니다.", "This is the first sentence."},
      {"두 번째 문장입니다.", "This is the second sentence."},
      {"오늘 회의는 세 시에 시작합니다.", "Today's meeting starts at three o'clock."},
      {"자료는 미리 공유해 드릴게요.",
       "I will share the material with everyone ahead of time, so please take a look before we "
       "begin."}};
  const std::pair<std::vector<SubtitleLine>, const char*> cards[] = {
      {{}, "card-no-lines"},
      {{four[2]}, "card-one-line"},
      {four, "card-four-lines"},
  };
  for (const auto& [lines, name] : cards) {
    auto* card = new OverlayView(lines, test.settings);
    Backdrop backdrop(card);
    backdrop.resize(backdrop.sizeHint());
    savePicture(backdrop, name);
  }
}

class PanelPictures : public viewtest::PanelTest {};

TEST_F(PanelPictures, ControlPanelInItsMainStates) {
  world.permission->answers = false;
  makePanel();
  panel->show();
  testsupport::settle();
  savePicture(*panel, "panel-first-start");

  world.permission->answers = true;
  model->setScreenCaptureAuthorized(true);
  model->setSpeechModelState(SpeechModelState::downloading(0.427));
  model->setTranslationState(TranslationState::checking());
  savePicture(*panel, "panel-downloading");

  model->setSpeechModelState(SpeechModelState::failed(
      "The model hub at https://huggingface.co cannot be reached. Check "
      "the network connection, or set HF_ENDPOINT to a hub that answers."));
  model->setTranslationState(TranslationState::notInstalled());
  savePicture(*panel, "panel-model-failed");

  model->setSpeechModelState(SpeechModelState::ready());
  model->setTranslationState(TranslationState::ready());
  panel->findChild<QWidget*>("appearanceButton")->setFocus();
  static_cast<QAbstractButton*>(panel->findChild<QWidget*>("appearanceButton"))->click();
  savePicture(*panel, "panel-ready");

  model->setState(PipelineState::running());
  savePicture(*panel, "panel-live");
}

TEST_F(PanelPictures, AccurateChosenAndTheTranslationServerAway) {
  world.store->set("transcriptionModel", "accurate");
  makePanel();
  panel->show();
  world.permission->answers = true;
  model->setScreenCaptureAuthorized(true);
  model->setSpeechModelState(SpeechModelState::ready());
  model->setTranslationState(TranslationState::failed(
      "The translation server at http://127.0.0.1:5000 cannot be reached. Start a LibreTranslate "
      "server there (the README says how), or set QUIBRANT_TRANSLATION_URL to the address of "
      "one."));
  savePicture(*panel, "panel-accurate-translation-error");
}

}  // namespace
}  // namespace quibrant
