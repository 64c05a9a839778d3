/*
 * Builds the application window's panel and keeps it in step with the model. The constructor calls
 * each make* method once to create a section's widgets and keep pointers to the ones that change.
 * Each refresh* method then re-reads the model and its settings into those widgets. refresh() runs
 * them all whenever a connected model or settings signal fires, so the panel is redrawn from
 * current state rather than tracking changes itself. A recheck timer and a queued prepare call tie
 * the model's permission check and preparation to the panel being shown.
 */
#include "Views/ControlPanelView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Model/AppModel.h"
#include "Model/TranslationTask.h"
#include "Services/Settings.h"
#include "Views/Dot.h"
#include "Views/InlineNotice.h"
#include "Views/LanguageMenu.h"
#include "Views/Rules/ControlPanelRules.h"
#include "Views/SectionHeading.h"
#include "Views/Style.h"
#include "Views/Surface.h"
#include "Views/Symbols.h"

namespace quibrant {
namespace {

// Both language menus offer these options, and their items appear in this order.
const std::vector<AppLanguage> languageOptions = {AppLanguage::korean, AppLanguage::english,
                                                  AppLanguage::indonesian};

}  // namespace

ControlPanelView::ControlPanelView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  // The content is 480 wide; the panel takes the content's height at that width, and follows it
  // as sections grow and shrink, so a window around it is sized to its content.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSizeConstraint(QLayout::SetFixedSize);
  auto* content = new QWidget(this);
  // Pinning the width to panelWidth (480) is what lets the fixed-size layout work out the panel's
  // height at that width.
  content->setFixedWidth(panelWidth);
  outer->addWidget(content);

  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(makeHeader());
  column->addWidget(style::divider(this));

  auto* sections = new QWidget(content);
  auto* sectionStack = new QVBoxLayout(sections);
  sectionStack->setContentsMargins(22, 22, 22, 22);
  sectionStack->setSpacing(22);
  sectionStack->addWidget(makeLanguageSection());
  // The notice starts with an empty message, and refreshNotice fills it and shows or hides it. It
  // is placed between the languages and the setup section, so that is where it appears.
  notice_ = new InlineNotice("Live translation stopped", "", "exclamationmark.circle",
                             style::tintColor(Tint::orange, palette()), sections);
  notice_->setObjectName("stoppedRunNotice");
  sectionStack->addWidget(notice_);
  sectionStack->addWidget(makeSetupSection());
  sectionStack->addWidget(makePreferencesSection());
  column->addWidget(sections);

  column->addWidget(style::divider(this));
  column->addWidget(makeActionBar());

  // The Return key presses the primary button while it is enabled.
  for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
    // Both the main Return key and the keypad Enter key get a shortcut; each is parented to the
    // panel and lives as long as it does.
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    connect(shortcut, &QShortcut::activated, this, [this] {
      // The primary action is checked at the moment of the key press, so a press while it is
      // disabled does nothing.
      if (quibrant::isEnabled(primaryAction())) performPrimaryAction();
    });
  }

  // Every listed model change re-runs the full refresh rather than a targeted one, so all sections
  // always reflect one consistent state.
  for (auto signal :
       {&AppModel::stateChanged, &AppModel::translationStateChanged,
        &AppModel::speechModelStateChanged, &AppModel::screenCaptureAuthorizedChanged}) {
    connect(&model_, signal, this, &ControlPanelView::refresh);
  }
  Settings& settings = model_.settings();
  for (auto signal : {&Settings::fontSizeChanged, &Settings::textColorHexChanged,
                      &Settings::sourceLanguageChanged, &Settings::targetLanguageChanged,
                      &Settings::transcriptionModelChanged}) {
    // The settings object is the model's, fetched once here, and its change signals feed the same
    // refresh.
    connect(&settings, signal, this, &ControlPanelView::refresh);
  }
  // Coming back to the application re-reads the permission: it may have been granted meanwhile.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    // Only the transition to active triggers a re-read; inactive, hidden or suspended states are
    // ignored.
    if (s == Qt::ApplicationActive) model_.refreshScreenCapturePermission();
  });
  // The timer is created stopped; only refreshSoundServerRecheck starts or stops it.
  soundServerRecheck_ = new QTimer(this);
  soundServerRecheck_->setInterval(soundServerRecheck);
  connect(soundServerRecheck_, &QTimer::timeout, this,
          [this] { model_.refreshScreenCapturePermission(); });
  // While the panel exists it hands the model a translation session for its language pair.
  new TranslationTask(model_, this);
  // This must come last, after every make* method has set the member pointers that refresh
  // dereferences.
  refresh();
}

ControlPanelView::~ControlPanelView() = default;

void ControlPanelView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // isVisible() has just become true, so the recheck timer may need to start.
  refreshSoundServerRecheck();
  // Each appearance prepares the model, after the panel is on screen.
  QMetaObject::invokeMethod(
      this, [this] { model_.prepare(); }, Qt::QueuedConnection);
}

void ControlPanelView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // isVisible() is now false, so this stops the recheck timer if it was running.
  refreshSoundServerRecheck();
}

void ControlPanelView::refreshSoundServerRecheck() {
  // For example, shown, not yet authorized and idle gives true, so the timer starts; once
  // authorization arrives or the state becomes running, the next refresh stops it.
  const bool waitingForServer = isVisible() && !model_.screenCaptureAuthorized() &&
                                model_.state().kind() != PipelineState::Case::running;
  // Returning early when nothing changed avoids calling start() on a running timer, which would
  // restart its two-second countdown on every refresh.
  if (waitingForServer == soundServerRecheck_->isActive()) return;
  if (waitingForServer)
    soundServerRecheck_->start();
  else
    soundServerRecheck_->stop();
}

void ControlPanelView::refresh() {
  // The timer is re-evaluated first, then the sections are refreshed top to bottom.
  refreshSoundServerRecheck();
  refreshHeader();
  refreshLanguageSection();
  refreshNotice();
  refreshSetupSection();
  refreshPreferences();
  refreshActionBar();
}

QWidget* ControlPanelView::makeHeader() {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(22, 18, 22, 18);
  row->setSpacing(11);
  auto* logo = new QLabel(header);
  // The pixmap is rendered at the screen's device pixel ratio so it stays sharp, and at the same
  // 38 by 24 size the label is fixed to.
  logo->setPixmap(logoPixmap(QSize(38, 24), devicePixelRatioF()));
  logo->setFixedSize(38, 24);
  logo->setAccessibleName(QString());
  row->addWidget(logo);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(1);
  titles->addWidget(style::plainLabel("Vantorel", style::systemFont(17, QFont::DemiBold), header));
  titles->addWidget(style::plainLabel("Live subtitles for audio playing on your computer",
                                      style::caption(), header, style::secondaryText(palette())));
  row->addLayout(titles, 1);
  // The stretch after the titles pushes the status pill to the right edge.
  row->addStretch(1);
  auto* pill = new QWidget(header);
  pill->setObjectName("statusPill");
  auto* pillRow = new QHBoxLayout(pill);
  pillRow->setContentsMargins(0, 0, 0, 0);
  pillRow->setSpacing(6);
  // The dot and title start neutral and empty; refreshHeader gives them their real colour and
  // text.
  statusDot_ = new Dot(7, style::secondaryText(palette()), pill);
  statusTitle_ =
      style::plainLabel("", style::caption(QFont::Medium), pill, style::secondaryText(palette()));
  statusTitle_->setObjectName("statusTitle");
  pillRow->addWidget(statusDot_, 0, Qt::AlignVCenter);
  pillRow->addWidget(statusTitle_);
  row->addWidget(pill);
  return header;
}

void ControlPanelView::refreshHeader() {
  // headerStatus combines the pipeline, speech model and translation states into one tint and
  // title.
  const HeaderStatus status =
      headerStatus(model_.state(), model_.speechModelState(), model_.translationState());
  statusDot_->setColor(style::tintColor(status.tint, palette()));
  statusTitle_->setText(QString::fromStdString(status.title));
  // The pill takes the title as its accessible name, so the dot and the text are announced as one
  // status.
  statusTitle_->parentWidget()->setAccessibleName(statusTitle_->text());
}

QWidget* ControlPanelView::makeLanguageSection() {
  auto* section = new QWidget(this);
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(new SectionHeading(
      "Translation", "Choose the language being spoken and the subtitle language.", section));

  // The whole row, swap button included, is enabled or disabled as a unit by
  // refreshLanguageSection.
  languageRow_ = new QWidget(section);
  languageRow_->setObjectName("languageRow");
  auto* row = new QHBoxLayout(languageRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  const Settings& settings = model_.settings();
  spokenMenu_ = new LanguageMenu(
      "Spoken language", settings.sourceLanguage(), languageOptions, std::nullopt,
      [this](AppLanguage language) {
        model_.selectSourceLanguage(language);
        // Refreshing right after the selection makes the menu show whatever the model kept, so a
        // refused choice springs back.
        refreshLanguageSection();
      },
      languageRow_);
  spokenMenu_->setObjectName("spokenLanguage");
  auto* swap = new QToolButton(languageRow_);
  swap->setObjectName("swapLanguages");
  swap->setAutoRaise(true);
  swap->setIcon(symbolIcon("arrow.left.arrow.right", style::secondaryText(palette()), 12));
  swap->setFixedSize(28, 24);
  swap->setToolTip("Swap source and subtitle languages");
  swap->setAccessibleName("Swap source and subtitle languages");
  // The swap changes only the model. The menus then update through the settings' language change
  // signals, which trigger refresh.
  connect(swap, &QToolButton::clicked, this, [this] { model_.swapLanguages(); });
  // The subtitle menu disables the current source language, so the same language cannot be picked
  // for both.
  subtitleMenu_ = new LanguageMenu(
      "Subtitle language", settings.targetLanguage(), languageOptions, settings.sourceLanguage(),
      [this](AppLanguage language) {
        model_.selectTargetLanguage(language);
        refreshLanguageSection();
      },
      languageRow_);
  subtitleMenu_->setObjectName("subtitleLanguage");
  // Bottom alignment lines the two menu buttons and the swap button up beneath the captions.
  row->addWidget(spokenMenu_, 1, Qt::AlignBottom);
  row->addWidget(swap, 0, Qt::AlignBottom);
  row->addWidget(subtitleMenu_, 1, Qt::AlignBottom);
  column->addWidget(new Surface(14, languageRow_, section));
  return section;
}

void ControlPanelView::refreshLanguageSection() {
  const Settings& settings = model_.settings();
  spokenMenu_->setValues(settings.sourceLanguage(), std::nullopt);
  // For example, with Korean as the source, the Korean item is greyed out in the subtitle menu;
  // the spoken menu never disables anything.
  subtitleMenu_->setValues(settings.targetLanguage(), settings.sourceLanguage());
  languageRow_->setEnabled(!isLanguageSelectionDisabled(model_.state(), model_.translationState()));
}

void ControlPanelView::refreshNotice() {
  // The message is empty when there is nothing to report, which hides the notice.
  const auto message = pipelineErrorMessage(model_.state(), model_.screenCaptureAuthorized(),
                                            model_.translationState());
  // The text is only replaced when there is a message; while hidden, the notice keeps its previous
  // text.
  if (message) notice_->setMessage(*message);
  notice_->setVisible(message.has_value());
}

}  // namespace quibrant
