/*
 * Drives the control panel view through a model and checks what each widget shows and what each
 * press does to the model. The PanelTest fixture provides the model, a permission double and a
 * settings store under `world`, and helpers that build the panel and find children by object name.
 * Most tests call makePanel, set state through the model's setters, and then read labels, rows and
 * buttons. A parameterised suite walks thirteen combinations of pipeline, access, speech-model and
 * translation states. The other tests cover language menus, quality and appearance pickers, the
 * Return key and application activation.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QButtonGroup>
#include <QColorDialog>
#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "PanelTestFixture.h"
#include "Services/Settings.h"
#include "Views/ControlPanelView.h"
#include "Views/InlineNotice.h"
#include "Views/LanguageMenu.h"
#include "Views/ProminentButton.h"
#include "Views/SetupRow.h"
#include "Views/Style.h"
#include "Views/Symbols.h"
#include "Views/WrappingText.h"

namespace quibrant {
namespace {

using testsupport::settle;
using testsupport::waitUntil;

// The primary button's tint in every state except a running pipeline, and the colour of a working
// status row's clock icon.
const QColor brandRose(216, 27, 96);

class ControlPanel : public viewtest::PanelTest {
 protected:
  // Status rows are looked up by object name: systemAudioRow, speechRow or translationRow.
  SetupRow& row(const char* name) { return child<SetupRow>(name); }
};

// With the permission answering no and nothing installed, the panel is idle and the primary button
// asks for access. No progress, error or appearance section shows.
TEST_F(ControlPanel, AFreshStartWithoutAccessModelOrLanguagePack) {
  world.permission->answers = false;
  makePanel();
  // Activating the layout first makes the width check see the laid-out size, 480 here.
  panel->layout()->activate();
  EXPECT_EQ(panel->width(), 480);
  EXPECT_EQ(text("statusTitle"), "On device");
  EXPECT_FALSE(shown("stoppedRunNotice"));
  EXPECT_TRUE(child("languageRow").isEnabled());
  EXPECT_EQ(child<LanguageMenu>("spokenLanguage").selectionText(), "Korean");
  EXPECT_EQ(child<LanguageMenu>("subtitleLanguage").selectionText(), "English");

  EXPECT_EQ(row("systemAudioRow").detail(), "No sound server with an output answers");
  EXPECT_EQ(row("systemAudioRow").icon().symbol(), "circle");
  const TranscriptionModel selected = model->settings().transcriptionModel();
  // The detail is the selected model's title and detail joined by a middle dot, so the check
  // follows whichever model the settings hold.
  EXPECT_EQ(row("speechRow").detail().toStdString(),
            selected.title() + " model \u00b7 " + selected.detail());
  EXPECT_EQ(row("translationRow").detail(), "Korean \u2192 English");
  EXPECT_EQ(row("translationRow").icon().symbol(), "circle");  // supported, not installed
  EXPECT_FALSE(shown("downloadProgress"));
  EXPECT_FALSE(shown("busyProgress"));
  for (const char* message : {"systemAudioError", "speechError", "translationError"})
    EXPECT_FALSE(shown(message)) << message;

  EXPECT_EQ(primary().text(), "Allow System Audio");
  EXPECT_TRUE(primary().isEnabled());
  EXPECT_EQ(primary().tint(), brandRose);
  EXPECT_EQ(text("contextTitle"), "No sound server answers");
  EXPECT_EQ(text("contextDetail"), "Start PulseAudio or PipeWire's PulseAudio service");
  EXPECT_FALSE(shown("cancelButton"));
  EXPECT_FALSE(panel->showsAppearance());
  EXPECT_FALSE(shown("appearanceGroup"));
}

// One state of the model, set through its setters, and what each section shows for it.
struct PanelCase {
  // The case's name, printed by PrintTo and used as the generated test name's suffix.
  const char* name;
  PipelineState state;
  bool access;
  SpeechModelState speech;
  TranslationState translation;
  // The fields from here down are expectations; the four above are inputs handed to the model's
  // setters.
  const char* primaryTitle;
  bool primaryEnabled;
  // Whether the cancel button shows.
  bool cancel;
  const char* header;
  // Whether the row holding both language menus accepts input.
  bool languagesEnabled;
  const char* notice;  // the stopped-run notice's message, "" when it does not show
  bool qualityEnabled;
  const char* percent;  // "" when no download bar shows
  bool busy;
  // The messages under the three status rows, "" where none shows.
  const char* systemAudioError;
  const char* speechError;
  const char* translationError;
};

// gtest prints a failing parameter through this overload, found by argument lookup, so a failure
// names the case instead of dumping its bytes.
void PrintTo(const PanelCase& c, std::ostream* out) {
  *out << c.name;
}

// Takes the panel fixture's helpers and one PanelCase per instantiation.
class ControlPanelStates : public ControlPanel, public testing::WithParamInterface<PanelCase> {};

TEST_P(ControlPanelStates, EverySectionFollowsTheModel) {
  const PanelCase& c = GetParam();
  makePanel();
  // The pipeline state is set last, after access and both model states, and the expectations below
  // describe the panel once all four are in.
  model->setScreenCaptureAuthorized(c.access);
  model->setSpeechModelState(c.speech);
  model->setTranslationState(c.translation);
  model->setState(c.state);

  EXPECT_EQ(primary().text(), c.primaryTitle);
  EXPECT_EQ(primary().isEnabled(), c.primaryEnabled);
  // Only a running pipeline gives the primary button the (255, 59, 48) tint; every other state
  // uses the brand rose.
  EXPECT_EQ(primary().tint(),
            c.state == PipelineState::running() ? QColor(255, 59, 48) : brandRose);
  EXPECT_EQ(shown("cancelButton"), c.cancel);
  EXPECT_EQ(text("statusTitle"), c.header);
  EXPECT_EQ(child("languageRow").isEnabled(), c.languagesEnabled);
  // An empty notice string means the notice is hidden; otherwise its message must match exactly.
  EXPECT_EQ(shown("stoppedRunNotice"), *c.notice != '\0');
  if (*c.notice) {
    EXPECT_EQ(child<InlineNotice>("stoppedRunNotice").message(), c.notice);
  }
  EXPECT_EQ(child("qualityPicker").isEnabled(), c.qualityEnabled);
  EXPECT_EQ(shown("downloadProgress"), *c.percent != '\0');
  if (*c.percent) {
    EXPECT_EQ(text("downloadPercent"), c.percent);
  }
  EXPECT_EQ(shown("busyProgress"), c.busy);
  // Pairs each status row's error label with its expected message, so one loop checks both
  // visibility and text.
  const std::pair<const char*, const char*> messages[] = {{"systemAudioError", c.systemAudioError},
                                                          {"speechError", c.speechError},
                                                          {"translationError", c.translationError}};
  for (const auto& [name, message] : messages) {
    EXPECT_EQ(shown(name), *message != '\0') << name;
    if (*message) {
      EXPECT_EQ(text(name), message) << name;
    }
  }
}

const auto idle = PipelineState::idle();
const auto running = PipelineState::running();
const char* const stoppedMessage = "Speech recognition failed: no model";
// The stopped state carries the same message that the notice or the system-audio error is expected
// to show.
const auto stopped = PipelineState::error(stoppedMessage);
const auto ready = SpeechModelState::ready();
const auto pairReady = TranslationState::ready();

// The percentage is cut, not rounded: 0.999 reads 99%. Without access, a stopped run's message
// moves from the notice to the system-audio error. A run stopped by translation shows a pointer
// notice, with the reason under Translation. With both models failed, only the speech error shows
// and the primary button retries the model setup.
INSTANTIATE_TEST_SUITE_P(
    States, ControlPanelStates,
    testing::Values(
        PanelCase{"downloading", idle, true, SpeechModelState::downloading(0.427),
                  TranslationState::checking(), "Downloading\u2026", false, true, "On device", true,
                  "", false, "42%", false, "", "", ""},
        PanelCase{"downloadingWithoutAccess", idle, false, SpeechModelState::downloading(0.999),
                  TranslationState::notInstalled(), "Allow System Audio", true, true, "On device",
                  true, "", false, "99%", false, "", "", ""},
        PanelCase{"starting", idle, true, SpeechModelState::loadingModel(), pairReady,
                  "Starting\u2026", false, true, "On device", true, "", false, "", true, "", "",
                  ""},
        PanelCase{"modelFailed", idle, true, SpeechModelState::failed("disk full"), pairReady,
                  "Retry Model Setup", true, false, "Needs attention", true, "", true, "", false,
                  "", "disk full", ""},
        PanelCase{"bothFailed", idle, true, SpeechModelState::failed("disk full"),
                  TranslationState::failed("no pack"), "Retry Model Setup", true, false,
                  "Needs attention", true, "", true, "", false, "", "disk full", ""},
        PanelCase{"pairPreparing", idle, true, ready, TranslationState::preparing(),
                  "Preparing Translation\u2026", false, false, "On device", false, "", true, "",
                  false, "", "", ""},
        PanelCase{"pairFailed", idle, true, ready, TranslationState::failed("no pack"),
                  "Retry Translation", true, false, "Needs attention", true, "", true, "", false,
                  "", "", "no pack"},
        PanelCase{"pairNotInstalled", idle, true, ready, TranslationState::notInstalled(),
                  "Set Up Translation", true, false, "On device", true, "", true, "", false, "", "",
                  ""},
        PanelCase{"ready", idle, true, ready, pairReady, "Start Live Translation", true, false,
                  "On device", true, "", true, "", false, "", "", ""},
        PanelCase{"live", running, true, ready, pairReady, "Stop Translation", true, false, "Live",
                  false, "", false, "", false, "", "", ""},
        PanelCase{"stoppedWithAccess", stopped, true, ready, pairReady, "Start Live Translation",
                  true, false, "On device", true, stoppedMessage, true, "", false, "", "", ""},
        PanelCase{"stoppedByTranslation", PipelineState::error("no server"), true, ready,
                  TranslationState::failed("no server"), "Retry Translation", true, false,
                  "Needs attention", true,
                  "Translation failed; the reason is shown under Translation below.", true, "",
                  false, "", "", "no server"},
        PanelCase{"stoppedWithoutAccess", stopped, false, ready, pairReady, "Open Sound Settings",
                  true, false, "On device", true, "", true, "", false, stoppedMessage, "", ""}),
    [](const testing::TestParamInfo<PanelCase>& info) { return std::string(info.param.name); });

// The download bar counts in thousandths, so 0.427 shows as 427, while the speech row shows a
// clock in the brand rose. A failure then turns the icon into the filled exclamation mark.
TEST_F(ControlPanel, StatusRowsShowTheirStateIcons) {
  makePanel();
  model->setScreenCaptureAuthorized(true);
  model->setSpeechModelState(SpeechModelState::downloading(0.427));
  model->setTranslationState(TranslationState::ready());
  EXPECT_EQ(row("systemAudioRow").icon().symbol(), "checkmark.circle.fill");
  EXPECT_EQ(row("systemAudioRow").detail(), "Access granted");
  EXPECT_EQ(row("speechRow").icon().symbol(), "clock");
  EXPECT_EQ(row("speechRow").icon().color(), brandRose);
  EXPECT_EQ(row("speechRow").detail().toStdString(),
            "Downloading " + model->settings().transcriptionModel().title() + " model");
  EXPECT_EQ(child<QProgressBar>("downloadBar").value(), 427);
  EXPECT_EQ(row("translationRow").icon().symbol(), "checkmark.circle.fill");
  model->setSpeechModelState(SpeechModelState::failed("gone"));
  EXPECT_EQ(row("speechRow").icon().symbol(), "exclamationmark.circle.fill");
  EXPECT_EQ(row("speechRow").detail(), "Model setup failed");
}

// Language picks go to the model's settings, and both menus then follow what the settings hold.
TEST_F(ControlPanel, ChoosingLanguagesGoesThroughTheModel) {
  makePanel();
  auto& spoken = child<LanguageMenu>("spokenLanguage");
  auto& subtitle = child<LanguageMenu>("subtitleLanguage");
  // In the subtitle menu the spoken language is disabled; the spoken menu disables nothing.
  EXPECT_FALSE(subtitle.menu().actions()[0]->isEnabled());
  for (QAction* item : spoken.menu().actions()) EXPECT_TRUE(item->isEnabled());

  spoken.menu().actions()[2]->trigger();  // Indonesian
  EXPECT_EQ(model->settings().sourceLanguage(), AppLanguage::indonesian);
  EXPECT_EQ(spoken.selectionText(), "Indonesian");
  // Disabling follows the spoken language: with Indonesian spoken, the subtitle menu disables its
  // third entry and enables Korean, the first, again.
  EXPECT_FALSE(subtitle.menu().actions()[2]->isEnabled());
  EXPECT_TRUE(subtitle.menu().actions()[0]->isEnabled());

  // Choosing the subtitle language as the spoken one swaps the two.
  spoken.menu().actions()[1]->trigger();  // English, the subtitle language
  // English was the subtitle language, so picking it as spoken swaps the pair, and Indonesian
  // becomes the subtitle language.
  EXPECT_EQ(model->settings().sourceLanguage(), AppLanguage::english);
  EXPECT_EQ(model->settings().targetLanguage(), AppLanguage::indonesian);
  EXPECT_EQ(subtitle.selectionText(), "Indonesian");

  // The swap button exchanges the pair back, and the translation row's detail follows at once.
  child<QAbstractButton>("swapLanguages").click();
  EXPECT_EQ(model->settings().sourceLanguage(), AppLanguage::indonesian);
  EXPECT_EQ(model->settings().targetLanguage(), AppLanguage::english);
  EXPECT_EQ(row("translationRow").detail(), "Indonesian \u2192 English");

  // The next session is handed over for the new pair.
  ASSERT_TRUE(waitUntil(
      [&] { return model->translationState().kind() == TranslationState::Case::notInstalled; }));
  // Once the new pair reads as not installed, access and a ready speech model leave Set Up
  // Translation as the next step. The context detail names the new pair.
  model->setScreenCaptureAuthorized(true);
  model->setSpeechModelState(SpeechModelState::ready());
  EXPECT_EQ(primary().text(), "Set Up Translation");
  EXPECT_EQ(text("contextDetail"),
            "Indonesian \u2192 English \u00b7 from the local translation server");
}

// A quality pick that reaches the model during a run is refused, and the button group returns to
// the model's choice.
TEST_F(ControlPanel, ARefusedQualityChoiceSpringsBack) {
  // The run starts before the panel exists, so the panel is constructed in the running state.
  makeModel();
  startRun();
  panel = std::make_unique<ControlPanelView>(*model);
  auto& group = *panel->findChild<QButtonGroup*>();
  const TranscriptionModel before = model->settings().transcriptionModel();
  // The test tries to pick whichever of the two models is not selected.
  const TranscriptionModel other =
      before == TranscriptionModel::fast ? TranscriptionModel::accurate : TranscriptionModel::fast;
  EXPECT_FALSE(child("qualityPicker").isEnabled());
  // A pick that reaches the model during the run (as a click racing its start would).
  group.button(static_cast<int>(other.value()))->setChecked(true);
  // Checking the button and emitting idClicked by hand stands in for a click that got through
  // although the picker is disabled during the run.
  emit group.idClicked(static_cast<int>(other.value()));
  EXPECT_EQ(model->settings().transcriptionModel(), before);
  EXPECT_TRUE(group.button(static_cast<int>(before.value()))->isChecked());
  // The text size and colour stay editable during a run.
  child<QAbstractButton>("appearanceButton").click();
  EXPECT_TRUE(child("sizeSlider").isEnabled());
  EXPECT_TRUE(child("colorPicker").isEnabled());
  panel.reset();
  model->stop();
}

// The button ids are the TranscriptionModel values, so button(accurate) is the accurate model's
// option. Clicking it while idle changes both the setting and the quality detail.
TEST_F(ControlPanel, PickingAQualityWhileIdleSelectsTheModel) {
  makePanel();
  auto& group = *panel->findChild<QButtonGroup*>();
  group.button(TranscriptionModel::accurate)->click();
  EXPECT_EQ(model->settings().transcriptionModel(), TranscriptionModel::accurate);
  EXPECT_EQ(text("qualityDetail").toStdString(),
            TranscriptionModel(TranscriptionModel::accurate).detail());
  group.button(TranscriptionModel::fast)->click();
  EXPECT_EQ(text("qualityDetail"), "Base \u00b7 smaller and faster");
  EXPECT_TRUE(group.button(TranscriptionModel::fast)->isChecked());
}

// Appearance settings are written only on a user change. Opening the panel, the group or the
// colour dialog leaves the stored 28.7 and the lower-case hex unchanged.
TEST_F(ControlPanel, TheSliderAndColourPickerWriteOnlyWhatTheUserChanges) {
  world.store->set("fontSize", 28.7);
  world.store->set("textColorHex", "#ff8800");
  makePanel();
  child<QAbstractButton>("appearanceButton").click();
  // A stored 28.7 shows as 28 pt and puts the slider at 28, so the shown size drops the fraction.
  EXPECT_EQ(text("sizeText"), "28 pt");
  EXPECT_EQ(text("colorText"), "#FF8800");
  auto& slider = child<QSlider>("sizeSlider");
  EXPECT_EQ(slider.value(), 28);
  child<QAbstractButton>("colorPicker").click();
  auto& dialog = child<QColorDialog>("colorDialog");
  EXPECT_FALSE(dialog.isModal());
  EXPECT_TRUE(dialog.testOption(QColorDialog::ShowAlphaChannel));
  EXPECT_EQ(dialog.currentColor(), QColor(255, 136, 0));
  // Opening the panel, the group and the picker wrote nothing.
  EXPECT_EQ(model->settings().fontSize(), 28.7);
  EXPECT_EQ(world.store->object("fontSize"), 28.7);
  EXPECT_EQ(world.store->object("textColorHex"), "#ff8800");

  // One step up from 28 writes a whole 29. The slider's range ends at 48 and starts at 16.
  slider.triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(model->settings().fontSize(), 29);
  EXPECT_EQ(text("sizeText"), "29 pt");
  slider.triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(model->settings().fontSize(), 48);
  slider.triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(text("sizeText"), "16 pt");

  // A pick with reduced opacity is stored opaque, in upper case.
  dialog.setCurrentColor(QColor(0, 128, 255, 100));
  EXPECT_EQ(model->settings().textColorHex(), "#0080FF");
  EXPECT_EQ(text("colorText"), "#0080FF");
  dialog.close();
}

// Stored values are shown corrected: a size of 500 is held to the maximum of 48, and the colour
// text "red", which is not a hex value, shows as #FFFFFF.
TEST_F(ControlPanel, StoredAppearanceThatWouldHideTheSubtitlesShowsCorrected) {
  world.store->set("fontSize", 500);
  world.store->set("textColorHex", "red");
  makePanel();
  child<QAbstractButton>("appearanceButton").click();
  EXPECT_EQ(text("sizeText"), "48 pt");
  EXPECT_EQ(child<QSlider>("sizeSlider").value(), 48);
  EXPECT_EQ(text("colorText"), "#FFFFFF");
  child<QAbstractButton>("colorPicker").click();
  EXPECT_EQ(child<QColorDialog>("colorDialog").currentColor(), QColor(255, 255, 255));
  child<QColorDialog>("colorDialog").close();
}

// The appearance button works as a checkable disclosure. Its accessible value reads Collapsed or
// Expanded, and the second of its two symbol images turns a quarter turn while the group shows.
TEST_F(ControlPanel, TheAppearanceButtonExpandsAndCollapses) {
  makePanel();
  auto& button = child<QAbstractButton>("appearanceButton");
  EXPECT_EQ(button.accessibleName(), "Subtitle appearance");
  EXPECT_EQ(button.accessibleDescription(), "Adjust subtitle text size and color");
  auto value = [&] {
    return QAccessible::queryAccessibleInterface(&button)->text(QAccessible::Value);
  };
  EXPECT_EQ(value(), "Collapsed");
  button.click();
  EXPECT_EQ(value(), "Expanded");
  EXPECT_TRUE(panel->showsAppearance());
  EXPECT_TRUE(shown("appearanceGroup"));
  EXPECT_TRUE(button.isChecked());
  auto chevrons = button.findChildren<SymbolImage*>();
  ASSERT_EQ(chevrons.size(), 2);
  EXPECT_TRUE(chevrons[1]->isRotatedQuarterTurn());
  button.click();
  EXPECT_FALSE(panel->showsAppearance());
  EXPECT_FALSE(shown("appearanceGroup"));
  EXPECT_FALSE(chevrons[1]->isRotatedQuarterTurn());
  EXPECT_EQ(value(), "Collapsed");
}

// Return acts only through an enabled primary button. During a download the button is disabled, so
// the press leaves both the pipeline and the download state as they were.
TEST_F(ControlPanel, ReturnPressesThePrimaryButtonOnlyWhileItIsEnabled) {
  world.permission->answers = false;
  makePanel();
  panel->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  world.permission->answers = true;
  model->setScreenCaptureAuthorized(true);
  model->setSpeechModelState(SpeechModelState::downloading(0.5));
  QTest::keyClick(panel.get(), Qt::Key_Return);
  EXPECT_EQ(model->state(), PipelineState::idle());
  EXPECT_EQ(model->speechModelState(), SpeechModelState::downloading(0.5));

  // Without access, Return asks for it; the refusal opens the sound settings and the button
  // offers them.
  world.permission->answers = false;
  // Without access, Return asks for it. The double refuses, the pipeline turns to error and the
  // sound settings open once. The button then offers those settings itself, and a second Return
  // opens them again.
  model->setScreenCaptureAuthorized(false);
  QTest::keyClick(panel.get(), Qt::Key_Return);
  EXPECT_EQ(model->state().kind(), PipelineState::Case::error);
  EXPECT_EQ(world.permission->settingsOpened, 1);
  EXPECT_EQ(primary().text(), "Open Sound Settings");
  QTest::keyClick(panel.get(), Qt::Key_Return);
  EXPECT_EQ(world.permission->settingsOpened, 2);
}

// The primary action reads the model's state at the moment of the press, not the title last drawn.
// The panel still shows Set Up Translation, yet the press asks for the now missing access instead
// of touching translation.
TEST_F(ControlPanel, APressActsOnTheStateOfTheMomentNotOnWhatWasDrawn) {
  makePanel();
  model->setScreenCaptureAuthorized(true);
  model->setSpeechModelState(SpeechModelState::ready());
  model->setTranslationState(TranslationState::notInstalled());
  EXPECT_EQ(primary().text(), "Set Up Translation");
  {
    // The model changes without the panel hearing of it before the press.
    const QSignalBlocker blocker(model.get());
    // Both changes go unannounced, so the drawn title stays stale.
    model->setTranslationState(TranslationState::failed("x"));
    model->setScreenCaptureAuthorized(false);
  }
  panel->performPrimaryAction();
  EXPECT_EQ(model->state().kind(), PipelineState::Case::idle);  // the permission was asked for
  EXPECT_TRUE(model->screenCaptureAuthorized());
  EXPECT_EQ(model->translationState(), TranslationState::failed("x"));
}

// Building the panel reads the permission once. After that it is read again when the application
// becomes active but not when it becomes inactive, and showing the panel reads it again.
TEST_F(ControlPanel, ShowingThePanelPreparesTheModelAndActivationRereadsThePermission) {
  world.permission->answers = false;
  makePanel();
  EXPECT_FALSE(model->screenCaptureAuthorized());
  world.permission->answers = true;
  emit qApp->applicationStateChanged(Qt::ApplicationInactive);
  // Lets any queued reaction to the inactive state run before the check, so a reread there would
  // show up.
  settle();
  EXPECT_FALSE(model->screenCaptureAuthorized());
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_TRUE(model->screenCaptureAuthorized());

  world.permission->answers = false;
  panel->show();
  // The reread on show may come later than the call, so the check waits for it.
  ASSERT_TRUE(waitUntil([&] { return !model->screenCaptureAuthorized(); }));
}

}  // namespace
}  // namespace quibrant
