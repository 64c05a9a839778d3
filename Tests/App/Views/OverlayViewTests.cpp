/*
 * Builds overlay cards straight from lines and test settings, lays each out at its size hint, and
 * finds texts by object name to check their content, font size, weight, colour and position. The
 * expected sizes are fractions of the 28-pixel translation size that the default settings give. A
 * settings change must restyle a card that is already shown.
 */
#include <gtest/gtest.h>

#include <QLabel>

#include "ViewTestSupport.h"
#include "Views/OverlayView.h"
#include "Views/Style.h"
#include "Views/WrappingText.h"

namespace quibrant {
namespace {

using viewtest::named;

class OverlayViewTest : public testing::Test {
 protected:
  void SetUp() override { viewtest::ensureApplication(); }

  // Lays the card out at its ideal size, as its window does (adjustSize would hold it to a part of
  // the small offscreen screen).
  static void layOut(OverlayView& card) {
    // Resizing before showing gives the children their final geometry, so their sizes and mapped
    // positions can be read at once.
    card.resize(card.sizeHint());
    card.show();
  }

  // Line i holds "source i" and "translation i", for i from 1 to count, so someLines(4) ends with
  // "translation 4".
  static std::vector<SubtitleLine> someLines(int count) {
    std::vector<SubtitleLine> lines;
    for (int i = 1; i <= count; ++i) {
      lines.push_back({"source " + std::to_string(i), "translation " + std::to_string(i)});
    }
    return lines;
  }

  // The settings each card follows; tests change them before building the card or after it is
  // shown.
  viewtest::TestSettings test;
};

// Returns an empty string when no label or more than one carries the name, so a duplicated name
// fails the comparison instead of reading either label.
QString text(const QWidget& root, const char* name) {
  auto labels = named<QLabel>(root, name);
  return labels.size() == 1 ? labels[0]->text() : QString();
}

TEST_F(OverlayViewTest, WithoutLinesShowsTheHeaderAndTheWaitingText) {
  OverlayView card({}, test.settings);
  layOut(card);
  EXPECT_EQ(card.width(), 804);
  EXPECT_EQ(text(card, "listening"), "Listening");
  EXPECT_EQ(text(card, "languagePair"), "Korean \u2192 English");
  auto waiting = named<WrappingText>(card, "waitingText");
  ASSERT_EQ(waiting.size(), 1);
  EXPECT_EQ(waiting[0]->text(), "Waiting for speech\u2026");
  // 19.6 is 0.7 of the default 28-pixel translation size.
  EXPECT_NEAR(style::fontSizeInPixels(waiting[0]->font()), 19.6, 1e-6);
  EXPECT_EQ(waiting[0]->font().weight(), QFont::Medium);
  EXPECT_NEAR(waiting[0]->color().alphaF(), 0.46, 0.01);
  EXPECT_GE(waiting[0]->height(), 44);
  EXPECT_TRUE(named<WrappingText>(card, "translation").isEmpty());
  auto handle = card.findChild<QWidget*>("dragHandle");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->toolTip(), "Drag to move subtitles");
}

TEST_F(OverlayViewTest, OneLineIsTheNewest) {
  test.settings.setTextColorHex("#ff8800");
  OverlayView card({{"annyeong", "hello"}}, test.settings);
  layOut(card);
  auto sources = named<WrappingText>(card, "source");
  auto translations = named<WrappingText>(card, "translation");
  ASSERT_EQ(sources.size(), 1);
  ASSERT_EQ(translations.size(), 1);
  EXPECT_EQ(sources[0]->text(), "annyeong");
  // The source is 0.52 of the translation size: 28 × 0.52 = 14.56.
  EXPECT_NEAR(style::fontSizeInPixels(sources[0]->font()), 14.56, 1e-6);
  EXPECT_EQ(sources[0]->font().weight(), QFont::Normal);
  EXPECT_NEAR(sources[0]->color().alphaF(), 0.62, 0.01);
  EXPECT_EQ(translations[0]->text(), "hello");
  EXPECT_NEAR(style::fontSizeInPixels(translations[0]->font()), 28, 1e-6);
  EXPECT_EQ(translations[0]->font().weight(), QFont::DemiBold);
  EXPECT_EQ(translations[0]->color(), QColor(255, 136, 0));
  EXPECT_TRUE(named<WrappingText>(card, "waitingText").isEmpty());
}

TEST_F(OverlayViewTest, OfFourLinesTheLastTwoAreShownAndTheFourthIsNewest) {
  test.settings.setTextColorHex("#00FF00");
  OverlayView card(someLines(4), test.settings);
  layOut(card);
  auto sources = named<WrappingText>(card, "source");
  auto translations = named<WrappingText>(card, "translation");
  ASSERT_EQ(translations.size(), 2);
  EXPECT_EQ(sources[0]->text(), "source 3");
  EXPECT_EQ(translations[0]->text(), "translation 3");
  EXPECT_EQ(translations[1]->text(), "translation 4");
  // The older line: smaller, regular and faded.
  EXPECT_NEAR(style::fontSizeInPixels(translations[0]->font()), 22.96, 1e-6);
  EXPECT_EQ(translations[0]->font().weight(), QFont::Normal);
  EXPECT_NEAR(translations[0]->color().alphaF(), 0.5, 0.01);
  EXPECT_EQ(translations[0]->color().green(), 255);
  EXPECT_NEAR(sources[0]->color().alphaF(), 0.32, 0.01);
  EXPECT_NEAR(style::fontSizeInPixels(sources[0]->font()), 14.56, 1e-6);
  // The newest: full size and colour, brighter source.
  EXPECT_NEAR(style::fontSizeInPixels(translations[1]->font()), 28, 1e-6);
  EXPECT_NEAR(translations[1]->color().alphaF(), 1, 1e-6);
  EXPECT_NEAR(sources[1]->color().alphaF(), 0.62, 0.01);
  // The newest sits below the older one.
  EXPECT_GT(translations[1]->mapTo(&card, QPoint()).y(),
            translations[0]->mapTo(&card, QPoint()).y());
}

TEST_F(OverlayViewTest, MarkupIsShownAsItIsAndLongTextsWrapInsideTheCard) {
  // Six hundred letters without a space can only wrap by breaking inside the word. The other text
  // is 40 repeats of a 25-character phrase, 1000 characters with spaces.
  const std::string words(600, 'w');
  std::string sentence;
  for (int i = 0; i < 40; ++i) sentence += "a long subtitle sentence ";
  OverlayView card({{"<b>x</b>", sentence}, {"<i>y</i>", words}}, test.settings);
  layOut(card);
  auto sources = named<WrappingText>(card, "source");
  auto translations = named<WrappingText>(card, "translation");
  ASSERT_EQ(translations.size(), 2);
  EXPECT_EQ(sources[0]->text(), "<b>x</b>");
  EXPECT_EQ(sources[1]->text(), "<i>y</i>");
  for (WrappingText* translation : translations) {
    EXPECT_LE(translation->width(), OverlayView::contentWidth);
    EXPECT_GE(translation->mapTo(&card, QPoint()).x(), OverlayView::horizontalPadding);
    // More than two lines shows the text really wrapped instead of widening the card, which the
    // final width check confirms.
    EXPECT_GT(translation->lineCount(), 2);
    // The height must reach what heightForWidth asks for at the given width, so no wrapped line is
    // clipped.
    EXPECT_GE(translation->height(), translation->heightForWidth(translation->width()));
  }
  EXPECT_EQ(card.width(), 804);
}

TEST_F(OverlayViewTest, FollowsTheSettingsAtOnce) {
  OverlayView card(someLines(1), test.settings);
  layOut(card);
  // The card is neither rebuilt nor laid out again: it must pick up these changes by itself.
  test.settings.setFontSize(40);
  test.settings.setTextColorHex("#D81B60");
  test.settings.setSourceLanguage(AppLanguage::indonesian);
  auto translations = named<WrappingText>(card, "translation");
  ASSERT_EQ(translations.size(), 1);
  EXPECT_NEAR(style::fontSizeInPixels(translations[0]->font()), 40, 1e-6);
  EXPECT_EQ(translations[0]->color(), QColor(216, 27, 96));
  // The source keeps the 0.52 ratio at the new size: 40 × 0.52 = 20.8.
  EXPECT_NEAR(style::fontSizeInPixels(named<WrappingText>(card, "source")[0]->font()), 20.8, 1e-6);
  EXPECT_EQ(text(card, "languagePair"), "Indonesian \u2192 English");
}

}  // namespace
}  // namespace quibrant
