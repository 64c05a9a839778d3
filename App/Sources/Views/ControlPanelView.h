// The content of the application's window: header, languages, a notice after a stopped run, the
// setup status, the preferences and the action bar with the one next step. A function of the model
// and its settings, refreshed on their change signals; its only own state is whether the subtitle
// appearance controls are expanded.
#pragma once

#include <QWidget>
#include <chrono>
#include <optional>
#include <string>

#include "Views/Rules/PrimaryAction.h"

class QAbstractButton;
class QButtonGroup;
class QColorDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;

namespace quibrant {

class AppModel;
class Dot;
class InlineNotice;
class LanguageMenu;
class ProminentButton;
class SetupRow;
class SymbolImage;
class WrappingText;

class ControlPanelView : public QWidget {
  Q_OBJECT

 public:
  // `model` outlives the panel. The panel asks the model to prepare itself each time it is shown,
  // re-reads the permission each time the application becomes active, and hands the model a
  // translation session for its language pair while it exists.
  explicit ControlPanelView(AppModel& model, QWidget* parent = nullptr);
  ~ControlPanelView() override;

  static constexpr int panelWidth = 480;
  // While no sound server answers and the panel is shown, it asks again this often, so that one
  // started later is noticed without the user switching windows.
  static constexpr std::chrono::milliseconds soundServerRecheck{2000};

  bool showsAppearance() const { return showsAppearance_; }
  // The step the primary button offers now.
  PrimaryAction primaryAction() const;
  // Acts on the state at the moment of the call, not on what was drawn.
  void performPrimaryAction();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // Layout and header, languages and the stopped-run notice.
  QWidget* makeHeader();
  QWidget* makeLanguageSection();
  void refresh();
  void refreshSoundServerRecheck();
  void refreshHeader();
  void refreshLanguageSection();
  void refreshNotice();

  // The status section.
  QWidget* makeSetupSection();
  void refreshSetupSection();

  // The preferences section.
  QWidget* makePreferencesSection();
  void refreshPreferences();
  void toggleAppearance();
  void openColorPicker();

  // The action bar.
  QWidget* makeActionBar();
  void refreshActionBar();

  AppModel& model_;
  bool showsAppearance_ = false;
  QTimer* soundServerRecheck_ = nullptr;

  Dot* statusDot_ = nullptr;
  QLabel* statusTitle_ = nullptr;
  QWidget* languageRow_ = nullptr;
  LanguageMenu* spokenMenu_ = nullptr;
  LanguageMenu* subtitleMenu_ = nullptr;
  InlineNotice* notice_ = nullptr;

  SetupRow* systemAudioRow_ = nullptr;
  SetupRow* speechRow_ = nullptr;
  SetupRow* translationRow_ = nullptr;
  QWidget* downloadProgress_ = nullptr;
  QProgressBar* downloadBar_ = nullptr;
  QLabel* downloadPercent_ = nullptr;
  QWidget* busyProgress_ = nullptr;
  WrappingText* systemAudioError_ = nullptr;
  WrappingText* speechError_ = nullptr;
  WrappingText* translationError_ = nullptr;

  WrappingText* qualityDetail_ = nullptr;
  QWidget* qualitySegments_ = nullptr;
  QButtonGroup* qualityPicker_ = nullptr;
  QPushButton* appearanceButton_ = nullptr;
  SymbolImage* appearanceChevron_ = nullptr;
  QWidget* appearanceGroup_ = nullptr;
  QSlider* sizeSlider_ = nullptr;
  QLabel* sizeText_ = nullptr;
  QLabel* colorText_ = nullptr;
  QPushButton* colorButton_ = nullptr;
  QColorDialog* colorDialog_ = nullptr;

  WrappingText* contextTitle_ = nullptr;
  WrappingText* contextDetail_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  ProminentButton* primaryButton_ = nullptr;
};

}  // namespace quibrant
