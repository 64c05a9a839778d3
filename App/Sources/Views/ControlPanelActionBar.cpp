// The action bar: where the user is, "Cancel" while the speech model is busy, and the one next
// step.
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Model/AppModel.h"
#include "Services/Settings.h"
#include "Views/ControlPanelView.h"
#include "Views/ProminentButton.h"
#include "Views/Style.h"
#include "Views/WrappingText.h"

namespace quibrant {

// Derives the one next step from the pipeline state, screen capture permission, speech model state
// and translation state. performPrimaryAction and refreshActionBar both call it, so a click acts
// on the action derived at that moment, not on a stored one.
PrimaryAction ControlPanelView::primaryAction() const {
  return quibrant::primaryAction(model_.state(), model_.screenCaptureAuthorized(),
                                 model_.speechModelState(), model_.translationState());
}

void ControlPanelView::performPrimaryAction() {
  switch (primaryAction()) {
    case PrimaryAction::startTranslation:
      model_.start();
      break;
    case PrimaryAction::stopTranslation:
      model_.stop();
      break;
    case PrimaryAction::allowSystemAudio:
      model_.requestScreenCapturePermission();
      break;
    case PrimaryAction::openSystemSettings:
      model_.openScreenCaptureSettings();
      break;
    case PrimaryAction::setUpSpeechModel:
    // Setting up and retrying the speech model both begin the same preparation.
    case PrimaryAction::retryModelSetup:
      model_.beginSpeechModelPreparation();
      break;
    case PrimaryAction::setUpTranslation:
      model_.beginTranslationPreparation();
      break;
    case PrimaryAction::retryTranslation:
      model_.retryTranslationPreparation();
      break;
    // These in-progress actions have nothing to start, so a click on them changes nothing.
    case PrimaryAction::modelDownloading:
    case PrimaryAction::modelStarting:
    case PrimaryAction::checkingLanguages:
    case PrimaryAction::preparingTranslation:
      break;
  }
}

// Builds the bar once and leaves it empty. The texts, Cancel's visibility and the primary button's
// face and enabled state are all set only by refreshActionBar, so that must run after this.
QWidget* ControlPanelView::makeActionBar() {
  auto* bar = new QWidget(this);
  bar->setObjectName("actionBar");
  bar->setAutoFillBackground(true);
  bar->setBackgroundRole(QPalette::Button);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(22, 15, 22, 15);
  row->setSpacing(16);
  auto* context = new QVBoxLayout;
  context->setSpacing(2);
  contextTitle_ = new WrappingText("", style::caption(QFont::Medium),
                                   bar->palette().color(QPalette::WindowText), bar);
  contextTitle_->setObjectName("contextTitle");
  contextDetail_ = new WrappingText("", style::caption2(), style::secondaryText(palette()), bar);
  contextDetail_->setObjectName("contextDetail");
  context->addWidget(contextTitle_);
  context->addWidget(contextDetail_);
  row->addLayout(context, 1);
  cancelButton_ = new QPushButton("Cancel", bar);
  cancelButton_->setObjectName("cancelButton");
  connect(cancelButton_, &QPushButton::clicked, this,
          [this] { model_.cancelSpeechModelPreparation(); });
  row->addWidget(cancelButton_);
  primaryButton_ = new ProminentButton(bar);
  primaryButton_->setObjectName("primaryButton");
  connect(primaryButton_, &QPushButton::clicked, this, &ControlPanelView::performPrimaryAction);
  row->addWidget(primaryButton_);
  return bar;
}

// Rebuilds every changing part of the bar from the model and settings. It keeps no state of its
// own, so repeated calls are harmless.
void ControlPanelView::refreshActionBar() {
  const Settings& settings = model_.settings();
  const PrimaryAction action = primaryAction();
  const ActionContext context = actionContext(action, settings.transcriptionModel(),
                                              settings.sourceLanguage(), settings.targetLanguage());
  contextTitle_->setText(QString::fromStdString(context.title));
  // A long detail wraps rather than widening the panel.
  contextDetail_->setText(QString::fromStdString(context.detail));
  // Cancel's visibility follows only the speech model state, not the chosen action.
  cancelButton_->setVisible(showsCancel(model_.speechModelState()));
  primaryButton_->setContent(
      QString::fromStdString(title(action)), symbolImage(action),
      style::tintColor(action == PrimaryAction::stopTranslation ? Tint::red : Tint::brandRose,
                       palette()));
  // isEnabled decides per action whether the button can be clicked; the progress-only actions stay
  // inert in performPrimaryAction either way.
  primaryButton_->setEnabled(quibrant::isEnabled(action));
}

}  // namespace quibrant
