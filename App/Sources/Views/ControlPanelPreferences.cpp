// The preferences section: recognition quality, and the subtitle text size and colour.
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QColorDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Model/AppModel.h"
#include "Services/Settings.h"
#include "Views/ControlPanelView.h"
#include "Views/Rules/ControlPanelRules.h"
#include "Views/SectionHeading.h"
#include "Views/Style.h"
#include "Views/Symbols.h"
#include "Views/WrappingText.h"

namespace quibrant {
namespace {

// Segment order, left to right. Each button's id in the group is the choice's value, which the
// idClicked handler casts back to a case.
const TranscriptionModel qualityChoices[] = {TranscriptionModel::accurate,
                                             TranscriptionModel::fast};

// The colour picker's face: a swatch of the current colour.
class ColorSwatch : public QPushButton {
 public:
  // The face carries no text, so the accessible name is what gives it meaning.
  explicit ColorSwatch(QWidget* parent) : QPushButton(parent) {
    setFixedSize(44, 22);
    setAccessibleName("Text color");
    setCursor(Qt::PointingHandCursor);
  }

  // update() repaints, so the swatch follows a new colour without waiting for another event.
  void setColor(const QColor& color) {
    color_ = color;
    update();
  }
  const QColor& color() const { return color_; }

 protected:
  // Draws a framed background, then the colour inset by 3 pixels. The half-pixel inset keeps the
  // 1-pixel antialiased frame on whole pixels.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(style::separator(palette()), 1));
    painter.setBrush(style::controlBackground(palette()));
    painter.drawRoundedRect(frame, 5, 5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawRoundedRect(frame.adjusted(3, 3, -3, -3), 3, 3);
  }

 private:
  QColor color_;
};

// The appearance button tells assistive technology whether the group is expanded.
class AppearanceButtonAccessible : public QAccessibleWidget {
 public:
  explicit AppearanceButtonAccessible(QAbstractButton* button)
      : QAccessibleWidget(button, QAccessible::Button), button_(button) {}

  // The Value text reports the checked state, which refreshPreferences keeps equal to
  // showsAppearance_.
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return button_->isChecked() ? "Expanded" : "Collapsed";
    return QAccessibleWidget::text(kind);
  }
  // Press is the only action offered; it clicks the button, so it toggles the group as a mouse
  // click would.
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    if (name == pressAction()) button_->click();
  }

 private:
  QAbstractButton* button_;
};

// Qt asks an installed factory about each object it makes accessible. Returning nullptr for all
// but the appearance button leaves every other widget to Qt's default interfaces.
QAccessibleInterface* appearanceButtonAccessible(const QString&, QObject* object) {
  auto* button = qobject_cast<QAbstractButton*>(object);
  if (!button || button->objectName() != "appearanceButton") return nullptr;
  return new AppearanceButtonAccessible(button);
}

// The row labels share one width, so the slider and the colour text start at the same column.
QWidget* fixedWidthLabel(const char* text, int width, QWidget* parent) {
  QLabel* label = style::plainLabel(text, style::subheadline(), parent);
  label->setFixedWidth(width);
  return label;
}

}  // namespace

// Builds the section once with empty texts and unchecked controls. refreshPreferences fills them,
// so it must run after this and after each settings change.
QWidget* ControlPanelView::makePreferencesSection() {
  auto* section = new QWidget(this);
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(new SectionHeading("Preferences", std::nullopt, section));
  auto* body = new QVBoxLayout;
  body->setSpacing(14);
  column->addLayout(body);

  // Recognition quality.
  auto* quality = new QHBoxLayout;
  quality->setSpacing(14);
  auto* qualityTexts = new QVBoxLayout;
  qualityTexts->setSpacing(2);
  qualityTexts->addWidget(
      style::plainLabel("Recognition quality", style::subheadline(QFont::Medium), section));
  qualityDetail_ = new WrappingText("", style::caption(), style::secondaryText(palette()), section);
  qualityDetail_->setObjectName("qualityDetail");
  qualityTexts->addWidget(qualityDetail_);
  quality->addLayout(qualityTexts, 1);
  auto* picker = qualitySegments_ = new QWidget(section);
  picker->setObjectName("qualityPicker");
  picker->setAccessibleName("Recognition quality");
  picker->setFixedWidth(156);
  auto* segments = new QHBoxLayout(picker);
  segments->setContentsMargins(0, 0, 0, 0);
  segments->setSpacing(0);
  qualityPicker_ = new QButtonGroup(picker);
  qualityPicker_->setExclusive(true);
  for (TranscriptionModel choice : qualityChoices) {
    auto* segment = new QPushButton(QString::fromStdString(choice.title()), picker);
    segment->setCheckable(true);
    segment->setObjectName(QString::fromStdString(choice.rawValue()));
    segments->addWidget(segment);
    qualityPicker_->addButton(segment, static_cast<int>(choice.value()));
  }
  // Only a user's pick reaches the model; the shown segment is always the settings' value, so a
  // refused choice springs back.
  connect(qualityPicker_, &QButtonGroup::idClicked, this, [this](int id) {
    // The id is the value given to addButton, so this cast gives back the clicked case.
    model_.selectTranscriptionModel(static_cast<TranscriptionModel::Case>(id));
    refreshPreferences();
  });
  quality->addWidget(picker);
  body->addLayout(quality);
  body->addWidget(style::divider(section));

  // The appearance button.
  static const bool factoryInstalled = [] {
    // The static's initialiser runs only on the first call, so the factory is installed once per
    // process however many sections are built.
    QAccessible::installFactory(appearanceButtonAccessible);
    return true;
  }();
  (void)factoryInstalled;
  appearanceButton_ = new QPushButton(section);
  appearanceButton_->setObjectName("appearanceButton");
  appearanceButton_->setFlat(true);
  appearanceButton_->setCheckable(true);
  appearanceButton_->setAccessibleName("Subtitle appearance");
  appearanceButton_->setAccessibleDescription("Adjust subtitle text size and color");
  appearanceButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  appearanceButton_->setStyleSheet("QPushButton { border: none; background: transparent; }");
  auto* face = new QHBoxLayout(appearanceButton_);
  face->setContentsMargins(0, 0, 0, 0);
  face->setSpacing(12);
  auto* sizeIcon = new SymbolImage("textformat.size", style::qColor(Color::brandRose()), 14, 22,
                                   appearanceButton_);
  face->addWidget(sizeIcon, 0, Qt::AlignVCenter);
  auto* faceTexts = new QVBoxLayout;
  faceTexts->setSpacing(2);
  faceTexts->addWidget(style::plainLabel("Subtitle appearance", style::subheadline(QFont::Medium),
                                         appearanceButton_));
  faceTexts->addWidget(style::plainLabel("Text size and color", style::caption(), appearanceButton_,
                                         style::secondaryText(palette())));
  face->addLayout(faceTexts);
  face->addStretch(1);
  appearanceChevron_ =
      new SymbolImage("chevron.right", style::tertiaryText(palette()), 11, 11, appearanceButton_);
  face->addWidget(appearanceChevron_, 0, Qt::AlignVCenter);
  // Child widgets ignore the mouse, so a click on the icon or the texts reaches the button itself.
  for (QWidget* child : appearanceButton_->findChildren<QWidget*>()) {
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // A QPushButton sizes itself from its own text and icon, both empty here. Setting the face
  // layout's height as the minimum keeps the icon and the two lines from being clipped.
  appearanceButton_->setMinimumHeight(face->sizeHint().height());
  connect(appearanceButton_, &QPushButton::clicked, this, &ControlPanelView::toggleAppearance);
  body->addWidget(appearanceButton_);

  // The appearance group.
  appearanceGroup_ = new QWidget(section);
  appearanceGroup_->setObjectName("appearanceGroup");
  appearanceGroup_->setFont(style::subheadline());
  auto* group = new QVBoxLayout(appearanceGroup_);
  // The left margin indents the group's rows relative to the button above them.
  group->setContentsMargins(34, 0, 0, 0);
  group->setSpacing(13);
  auto* sizeRow = new QHBoxLayout;
  sizeRow->setSpacing(12);
  sizeRow->addWidget(fixedWidthLabel("Text size", 88, appearanceGroup_));
  sizeSlider_ = new QSlider(Qt::Horizontal, appearanceGroup_);
  sizeSlider_->setObjectName("sizeSlider");
  sizeSlider_->setAccessibleName("Text size");
  // The range 16...48 matches the clamp that refreshPreferences applies when it syncs the slider.
  sizeSlider_->setRange(16, 48);
  sizeSlider_->setSingleStep(1);
  // A page step of 1 makes a click on the track move one point, like an arrow key.
  sizeSlider_->setPageStep(1);
  // Programmatic syncs run with the slider's signals blocked, so only the user's moves write.
  connect(sizeSlider_, &QSlider::valueChanged, this,
          [this](int value) { model_.settings().setFontSize(value); });
  sizeRow->addWidget(sizeSlider_, 1);
  // The system font's digits are all of one width.
  sizeText_ =
      style::plainLabel("", style::caption(), appearanceGroup_, style::secondaryText(palette()));
  sizeText_->setObjectName("sizeText");
  sizeText_->setFixedWidth(38);
  sizeText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  sizeRow->addWidget(sizeText_);
  group->addLayout(sizeRow);

  auto* colorRow = new QHBoxLayout;
  colorRow->setSpacing(12);
  colorRow->addWidget(fixedWidthLabel("Text color", 88, appearanceGroup_));
  QFont mono = style::caption();
  // The style hint and the generic family ask for a fixed-width face, so the hex text keeps its
  // width as its digits change.
  mono.setStyleHint(QFont::Monospace);
  mono.setFamily("monospace");
  colorText_ = style::plainLabel("", mono, appearanceGroup_, style::secondaryText(palette()));
  colorText_->setObjectName("colorText");
  colorRow->addWidget(colorText_);
  colorRow->addStretch(1);
  auto* swatch = new ColorSwatch(appearanceGroup_);
  swatch->setObjectName("colorPicker");
  colorButton_ = swatch;
  connect(colorButton_, &QPushButton::clicked, this, &ControlPanelView::openColorPicker);
  colorRow->addWidget(colorButton_);
  group->addLayout(colorRow);
  body->addWidget(appearanceGroup_);
  return section;
}

void ControlPanelView::toggleAppearance() {
  showsAppearance_ = !showsAppearance_;
  refreshPreferences();
}

void ControlPanelView::openColorPicker() {
  // The dialog is made on the first open and then kept, so later opens reuse it and
  // refreshPreferences can keep it in step.
  if (!colorDialog_) {
    colorDialog_ = new QColorDialog(this);
    colorDialog_->setObjectName("colorDialog");
    colorDialog_->setWindowTitle("Text color");
    colorDialog_->setOption(QColorDialog::ShowAlphaChannel);
    // With no buttons and no modality there is no confirm step: currentColorChanged is the only
    // path by which a pick is stored.
    colorDialog_->setOption(QColorDialog::NoButtons);
    colorDialog_->setModal(false);
    // Every pick is stored at once, opaque, as "#" and six upper-case digits.
    connect(colorDialog_, &QColorDialog::currentColorChanged, this, [this](const QColor& color) {
      // Channels are scaled from 0...255 to 0...1 for Color. For example, red 255, green 128, blue
      // 0 becomes 1.0, about 0.502, and 0.0.
      model_.settings().setTextColorHex(
          Color(color.red() / 255.0, color.green() / 255.0, color.blue() / 255.0).toHex());
    });
  }
  {
    // Blocked so that loading the stored colour does not fire currentColorChanged and write the
    // setting back.
    const QSignalBlocker blocker(colorDialog_);
    colorDialog_->setCurrentColor(style::qColor(Color(model_.settings().textColorHex())));
  }
  colorDialog_->show();
  colorDialog_->raise();
}

// Pulls every control's state from the settings and the model. Programmatic updates run with
// signals blocked wherever the control would otherwise write the setting back.
void ControlPanelView::refreshPreferences() {
  const Settings& settings = model_.settings();
  qualityDetail_->setText(QString::fromStdString(settings.transcriptionModel().detail()));
  // Checking one button of the exclusive group unchecks the others, so this alone moves the shown
  // segment to the stored choice.
  qualityPicker_->button(static_cast<int>(settings.transcriptionModel().value()))->setChecked(true);
  const SpeechModelState::Case speech = model_.speechModelState().kind();
  // Quality is locked while the pipeline runs and while the speech model downloads or loads.
  qualitySegments_->setEnabled(model_.state().kind() != PipelineState::Case::running &&
                               speech != SpeechModelState::Case::downloading &&
                               speech != SpeechModelState::Case::loadingModel);

  // The checked state, the chevron's turn and the group's visibility all follow showsAppearance_,
  // which toggleAppearance flips.
  appearanceButton_->setChecked(showsAppearance_);
  appearanceChevron_->setRotatedQuarterTurn(showsAppearance_);
  appearanceGroup_->setVisible(showsAppearance_);
  {
    const QSignalBlocker blocker(sizeSlider_);
    const double size = settings.fontSize();
    // A NaN or infinite size shows as 16. Other sizes are clamped into the slider's range and
    // truncated: 20.7 shows as 20, and 60 as 48.
    sizeSlider_->setValue(std::isfinite(size) ? static_cast<int>(std::clamp(size, 16.0, 48.0))
                                              : 16);
  }
  // The label is built from the stored size itself, so it can differ from the slider's clamped
  // whole number.
  sizeText_->setText(QString::fromStdString(fontSizeText(settings.fontSize())));
  colorText_->setText(QString::fromStdString(settings.textColorHex()).toUpper());
  static_cast<ColorSwatch*>(colorButton_)->setColor(style::qColor(Color(settings.textColorHex())));
  if (colorDialog_) {
    const QSignalBlocker blocker(colorDialog_);
    const QColor shown = style::qColor(Color(settings.textColorHex()));
    // rgb() compares red, green and blue with alpha forced opaque. Only a colour that differs is
    // pushed, so a dialog already showing the stored colour is left alone.
    if (colorDialog_->currentColor().rgb() != shown.rgb()) colorDialog_->setCurrentColor(shown);
  }
}

}  // namespace quibrant
