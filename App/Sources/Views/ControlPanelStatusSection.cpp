// The status section: system audio access, speech recognition with its progress, translation.
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <cmath>

#include "Model/AppModel.h"
#include "Services/Settings.h"
#include "Views/ControlPanelView.h"
#include "Views/Rules/StatusTexts.h"
#include "Views/SectionHeading.h"
#include "Views/SetupRow.h"
#include "Views/Style.h"
#include "Views/Surface.h"
#include "Views/WrappingText.h"

namespace quibrant {
namespace {

// Steps of the determinate bar: a tenth of a percent.
constexpr int progressSteps = 1000;

// A thin 6-pixel bar without text, whose fill is tinted brand rose through the palette's Highlight
// role.
QProgressBar* brandRoseBar(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setTextVisible(false);
  bar->setFixedHeight(6);
  QPalette palette = bar->palette();
  palette.setColor(QPalette::Highlight, style::qColor(Color::brandRose()));
  bar->setPalette(palette);
  return bar;
}

// The bars and the messages sit under the rows' texts.
QVBoxLayout* indentedColumn(QWidget* holder, int spacing) {
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(42, 0, 14, 12);
  column->setSpacing(spacing);
  return column;
}

// A message under a row, wrapping onto as many lines as it needs; shown through `setMessage`.
WrappingText* rowMessage(const char* name, QWidget* rows, QVBoxLayout* stack) {
  // The text sits in its own holder, so setMessage can hide the indent and bottom margin along
  // with it through parentWidget.
  auto* holder = new QWidget(rows);
  auto* text =
      new WrappingText("", style::caption(), style::secondaryText(rows->palette()), holder);
  text->setObjectName(name);
  indentedColumn(holder, 0)->addWidget(text);
  stack->addWidget(holder);
  return text;
}

// An absent message empties the text and hides its holder, so no blank space stays under the row.
void setMessage(WrappingText& text, const std::optional<std::string>& message) {
  text.setText(QString::fromStdString(message.value_or("")));
  text.parentWidget()->setVisible(message.has_value());
}

}  // namespace

// Builds the rows once with empty details. refreshSetupSection fills them and decides which of the
// progress bars and message holders are shown.
QWidget* ControlPanelView::makeSetupSection() {
  auto* section = new QWidget(this);
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(new SectionHeading(
      "Status", "System audio, speech recognition, and translation readiness.", section));

  auto* rows = new QWidget(section);
  auto* stack = new QVBoxLayout(rows);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  // Each row starts as attention with an empty detail until the first refresh replaces both.
  systemAudioRow_ = new SetupRow("System audio", "", SetupState::attention, rows);
  systemAudioRow_->setObjectName("systemAudioRow");
  speechRow_ = new SetupRow("Speech recognition", "", SetupState::attention, rows);
  speechRow_->setObjectName("speechRow");
  translationRow_ = new SetupRow("Translation", "", SetupState::attention, rows);
  translationRow_->setObjectName("translationRow");

  downloadProgress_ = new QWidget(rows);
  downloadProgress_->setObjectName("downloadProgress");
  auto* download = indentedColumn(downloadProgress_, 5);
  downloadBar_ = brandRoseBar(downloadProgress_);
  downloadBar_->setObjectName("downloadBar");
  // The range 0...progressSteps is the scale that refreshSetupSection's rounding of the download
  // fraction targets.
  downloadBar_->setRange(0, progressSteps);
  download->addWidget(downloadBar_);
  auto* note = new QHBoxLayout;
  note->addWidget(style::plainLabel("Keep Vantorel open until the download finishes.",
                                    style::caption2(), downloadProgress_,
                                    style::secondaryText(palette())));
  note->addStretch(1);
  // The system font's digits are all of one width.
  downloadPercent_ =
      style::plainLabel("", style::caption2(), downloadProgress_, style::secondaryText(palette()));
  downloadPercent_->setObjectName("downloadPercent");
  note->addWidget(downloadPercent_);
  download->addLayout(note);

  busyProgress_ = new QWidget(rows);
  busyProgress_->setObjectName("busyProgress");
  auto* busyBar = brandRoseBar(busyProgress_);
  // A 0...0 range makes the bar indeterminate: it animates without a value, and it is used while
  // the model loads.
  busyBar->setRange(0, 0);
  indentedColumn(busyProgress_, 0)->addWidget(busyBar);

  // Each failure's message stands under the row it concerns.
  stack->addWidget(systemAudioRow_);
  systemAudioError_ = rowMessage("systemAudioError", rows, stack);
  stack->addWidget(style::divider(rows, 42));
  stack->addWidget(speechRow_);
  // Both progress holders sit between the speech row and its message. At most one shows at a time,
  // because the state cannot be downloading and loadingModel at once.
  stack->addWidget(downloadProgress_);
  stack->addWidget(busyProgress_);
  speechError_ = rowMessage("speechError", rows, stack);
  stack->addWidget(style::divider(rows, 42));
  stack->addWidget(translationRow_);
  translationError_ = rowMessage("translationError", rows, stack);
  column->addWidget(new Surface(0, rows, section));
  return section;
}

// Everything shown is recomputed from the model and settings on each call, so it can run after any
// change, in any order.
void ControlPanelView::refreshSetupSection() {
  const Settings& settings = model_.settings();
  const bool authorized = model_.screenCaptureAuthorized();
  const SpeechModelState& speech = model_.speechModelState();
  const TranslationState& translation = model_.translationState();
  systemAudioRow_->setValues("System audio", systemAudioDetail(authorized),
                             systemAudioSetupState(authorized));
  speechRow_->setValues("Speech recognition",
                        speechModelDetail(speech, settings.transcriptionModel()),
                        speechSetupState(speech));
  translationRow_->setValues(
      "Translation", translationDetail(settings.sourceLanguage(), settings.targetLanguage()),
      translationSetupState(translation));

  // Progress values are written only while downloading; a hidden bar keeps its last value until
  // the next download updates it.
  const bool downloading = speech.kind() == SpeechModelState::Case::downloading;
  downloadProgress_->setVisible(downloading);
  busyProgress_->setVisible(speech.kind() == SpeechModelState::Case::loadingModel);
  if (downloading) {
    // NaN becomes 0 and other values are clamped to 0...1. For example, 0.4567 gives lround(456.7)
    // = 457 of 1000 steps, and 1.3 gives the full 1000.
    const double fraction =
        std::isnan(speech.fraction()) ? 0 : std::clamp(speech.fraction(), 0.0, 1.0);
    downloadBar_->setValue(static_cast<int>(std::lround(fraction * progressSteps)));
    // The percent text is derived by progressPercentText from the unclamped fraction, not from the
    // bar's value.
    downloadPercent_->setText(QString::fromStdString(progressPercentText(speech.fraction())));
  }
  // The system audio message depends on the pipeline state as well as the permission.
  setMessage(*systemAudioError_, systemAudioMessage(model_.state(), authorized));
  setMessage(*speechError_, speechModelMessage(speech));
  // The translation message depends on the speech model state as well as the translation state.
  setMessage(*translationError_, translationMessage(speech, translation));
}

}  // namespace quibrant
