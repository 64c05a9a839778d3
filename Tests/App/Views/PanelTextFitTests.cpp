// Every text of the control panel is whole at the panel's size: none is cut by its widget or by a
// container, and no two overlap, in the states that show the longest texts.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <vector>

#include "PanelTestFixture.h"
#include "Services/Settings.h"
#include "Views/ProminentButton.h"
#include "Views/WrappingText.h"

namespace quibrant {
namespace {

// A text already checked, kept so that later texts can be tested against it for overlap.
struct ShownText {
  QString text;
  QRect rect;  // in the panel's coordinates
};

// Labels and buttons give their text through Qt's text property; widgets without one give an empty
// string.
QString textOf(const QWidget& widget) {
  if (const auto* text = qobject_cast<const WrappingText*>(&widget)) return text->text();
  return widget.property("text").toString();
}

// The size `widget` needs to show all of its text, when it shows one.
std::optional<QSize> neededSize(const QWidget& widget) {
  // A wrapped label needs heightForWidth at its current contents width, so only its height can
  // fall short. An unwrapped label needs its whole advance on one line.
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
    if (label->text().isEmpty()) return std::nullopt;  // a picture
    const QFontMetrics metrics(label->font());
    const int width = label->contentsRect().width();
    if (label->wordWrap()) return QSize(width, label->heightForWidth(width));
    // A label whose text advances 300 pixels in a contents rect 280 wide is reported as needing
    // 300 pixels but having 280.
    return QSize(metrics.horizontalAdvance(label->text()), metrics.height());
  }
  if (const auto* text = qobject_cast<const WrappingText*>(&widget)) {
    if (text->text().isEmpty()) return std::nullopt;
    // The width is taken as given, since the text wraps to it; only the height is checked.
    return QSize(text->width(), text->heightForWidth(text->width()));
  }
  // ProminentButton is tested before the generic button case, and its whole size hint must fit,
  // not only its text.
  if (const auto* button = qobject_cast<const ProminentButton*>(&widget)) {
    return button->sizeHint();
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
    if (button->text().isEmpty()) return std::nullopt;
    const QFontMetrics metrics(button->font());
    return QSize(metrics.horizontalAdvance(button->text()), metrics.height());
  }
  // Any other widget holds no text to check and is skipped.
  return std::nullopt;
}

// What is wrong with the panel's texts as they are laid out now.
std::vector<std::string> textFaults(const QWidget& panel) {
  std::vector<std::string> faults;
  std::vector<ShownText> shown;
  for (const QWidget* widget : panel.findChildren<QWidget*>()) {
    // Hidden widgets are skipped, so only texts that would be seen take part in the size, cut and
    // overlap checks.
    if (!widget->isVisibleTo(&panel)) continue;
    const auto needed = neededSize(*widget);
    if (!needed) continue;
    const QString text = textOf(*widget);
    const QSize has = widget->contentsRect().size();
    // Comparing with the contents rect counts margins against the text.
    if (needed->width() > has.width() || needed->height() > has.height()) {
      faults.push_back("\"" + text.toStdString() + "\" needs " + std::to_string(needed->width()) +
                       "x" + std::to_string(needed->height()) + " but has " +
                       std::to_string(has.width()) + "x" + std::to_string(has.height()));
    }
    // Walks up through each ancestor up to the panel and reports only the first container that
    // does not wholly hold the widget, so a cut is reported once.
    for (const QWidget* container = widget->parentWidget(); container != &panel;
         container = container->parentWidget()) {
      if (!container->rect().contains(QRect(widget->mapTo(container, QPoint()), widget->size()))) {
        faults.push_back("\"" + text.toStdString() + "\" is cut by its container " +
                         container->metaObject()->className());
        break;
      }
    }
    const QRect rect(widget->mapTo(&panel, QPoint()), widget->size());
    // Each text is compared only with those seen before it, so each overlapping pair is reported
    // once. Edge-sharing rects do not intersect: a rect at y 0 with height 10 ends at row 9,
    // before a rect at y 10.
    for (const ShownText& other : shown) {
      if (other.rect.intersects(rect)) {
        faults.push_back("\"" + text.toStdString() + "\" overlaps \"" + other.text.toStdString() +
                         "\"");
      }
    }
    shown.push_back({text, rect});
  }
  return faults;
}

// A model state with long texts, and the settings that make them longest.
struct LongCase {
  const char* name;
  PipelineState state;
  // Whether screen capture is authorized, and whether the permission fake answers when the shown
  // panel asks again.
  bool access;
  SpeechModelState speech;
  TranslationState translation;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const LongCase& c, std::ostream* out) {
  *out << c.name;
}

// Used for the pipeline, speech and translation failures at once in the case where everything
// fails.
const std::string longReason =
    "The model hub at https://models.example.internal:8443/a/rather/long/path cannot be reached. "
    "Check the network connection, or set HF_ENDPOINT to a hub that answers.";

// The translation client shows an address up to 200 characters long, which has no space to wrap at.
const std::string longAddress = "http://translation.example.internal:5000/" + std::string(159, 'a');
// The address is a 41-character prefix plus 159 letters, 200 characters in all.
const std::string unreachable =
    "The translation server at " + longAddress +
    " cannot be reached. Start a LibreTranslate server there (the README says how), or set "
    "QUIBRANT_TRANSLATION_URL to the address of one.";

class PanelTextFit : public viewtest::PanelTest, public testing::WithParamInterface<LongCase> {};

TEST_P(PanelTextFit, NoTextIsCutOrOverlapsAnother) {
  const LongCase& c = GetParam();
  // Stored before makePanel so the model reads them when it is built: the accurate transcription
  // model, Indonesian source and Korean target, as language codes.
  world.store->set("transcriptionModel", "accurate");
  world.store->set("sourceLanguage", "id");
  world.store->set("translationTarget", "ko");
  makePanel();
  // The click comes before the panel is shown, so whatever it reveals is laid out and checked too.
  child<QAbstractButton>("appearanceButton").click();
  world.permission->answers = c.access;  // the shown panel asks again while there is none
  model->setScreenCaptureAuthorized(c.access);
  model->setSpeechModelState(c.speech);
  model->setTranslationState(c.translation);
  model->setState(c.state);
  panel->show();
  // Settling lets pending layout requests run, so the geometry checked is the final one.
  testsupport::settle();
  // The panel's width is fixed, so long texts must wrap or fit, not widen it.
  EXPECT_EQ(panel->width(), ControlPanelView::panelWidth);
  const auto faults = textFaults(*panel);
  // All faults are printed at once, so one run shows every cut or overlapping text.
  EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
}

// One instance per case, each named by its name field.
INSTANTIATE_TEST_SUITE_P(
    LongestTexts, PanelTextFit,
    testing::Values(LongCase{"accurateNotInstalled", PipelineState::idle(), true,
                             SpeechModelState::notInstalled(), TranslationState::notInstalled()},
                    LongCase{"accurateStarting", PipelineState::idle(), true,
                             SpeechModelState::loadingModel(), TranslationState::checking()},
                    LongCase{"downloadingWithoutSoundServer", PipelineState::idle(), false,
                             SpeechModelState::downloading(1.0), TranslationState::notInstalled()},
                    LongCase{"pairNotInstalled", PipelineState::idle(), true,
                             SpeechModelState::ready(), TranslationState::notInstalled()},
                    LongCase{"everythingFailed", PipelineState::error(longReason), true,
                             SpeechModelState::failed(longReason),
                             TranslationState::failed(longReason)},
                    LongCase{"stoppedWithoutSoundServer", PipelineState::error(longReason), false,
                             SpeechModelState::ready(), TranslationState::ready()},
                    LongCase{"translationUnreachable", PipelineState::error(unreachable), true,
                             SpeechModelState::ready(), TranslationState::failed(unreachable)},
                    LongCase{"live", PipelineState::running(), true, SpeechModelState::ready(),
                             TranslationState::ready()}),
    [](const testing::TestParamInfo<LongCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quibrant
