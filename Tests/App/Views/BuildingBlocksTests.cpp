/*
 * Checks the small reusable widgets the panels are built from, each one on its own under a Qt
 * application that SetUp makes sure exists. The language menu is read back through its actions:
 * their text, whether an icon marks them checked, and whether they are enabled. The other tests
 * find labelled children by object name, lay out a setup row at a fixed width, and scan rendered
 * symbol pixmaps for their colour.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include "ViewTestSupport.h"
#include "Views/InlineNotice.h"
#include "Views/LanguageMenu.h"
#include "Views/SectionHeading.h"
#include "Views/SetupRow.h"
#include "Views/Style.h"
#include "Views/Symbols.h"
#include "Views/WrappingText.h"

namespace quibrant {
namespace {

class BuildingBlocks : public testing::Test {
 protected:
  // Widgets need a QApplication before they are constructed, so each test makes sure one exists.
  void SetUp() override { viewtest::ensureApplication(); }
};

// The indices in the tests below rely on this order: Korean first, English second, Indonesian
// third.
const std::vector<AppLanguage> allLanguages = {AppLanguage::korean, AppLanguage::english,
                                               AppLanguage::indonesian};

struct MenuItem {
  QString text;
  bool checked;
  bool enabled;
};

// An entry counts as checked when its action carries an icon, because the menu marks its selection
// with one.
std::vector<MenuItem> items(const LanguageMenu& menu) {
  std::vector<MenuItem> result;
  for (QAction* action : menu.menu().actions()) {
    result.push_back({action->text(), !action->icon().isNull(), action->isEnabled()});
  }
  return result;
}

TEST_F(BuildingBlocks, LanguageMenuMarksTheSelectionAndDisablesOnlyTheDisabledOption) {
  std::vector<AppLanguage> picked;
  LanguageMenu menu("Subtitle language", AppLanguage::english, allLanguages, std::nullopt,
                    [&](AppLanguage language) { picked.push_back(language); });
  EXPECT_EQ(menu.selectionText(), "English");
  EXPECT_EQ(menu.button().accessibleName(), "Subtitle language");
  auto entries = items(menu);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].text, "Korean");
  EXPECT_EQ(entries[2].text, "Indonesian");
  for (const MenuItem& entry : entries) {
    EXPECT_TRUE(entry.enabled) << entry.text.toStdString();
    EXPECT_EQ(entry.checked, entry.text == "English") << entry.text.toStdString();
  }

  // The selected language may be the disabled one: the checked entry is then also disabled.
  menu.setValues(AppLanguage::korean, AppLanguage::korean);
  entries = items(menu);
  EXPECT_TRUE(entries[0].checked);
  EXPECT_FALSE(entries[0].enabled);
  EXPECT_TRUE(entries[1].enabled);
  EXPECT_EQ(menu.selectionText(), "Korean");

  // Choosing reports the language and changes nothing by itself.
  menu.menu().actions()[2]->trigger();
  // The callback ran once with Indonesian, yet the selection text stays Korean because only
  // setValues changes it.
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0], AppLanguage::indonesian);
  EXPECT_EQ(menu.selectionText(), "Korean");
}

TEST_F(BuildingBlocks, SectionHeadingShowsItsDetailOnlyWhenGiven) {
  SectionHeading plain("Preferences", std::nullopt);
  EXPECT_EQ(plain.findChild<QLabel*>("title")->text(), "Preferences");
  EXPECT_EQ(plain.findChild<QLabel*>("detail"), nullptr);
  SectionHeading detailed("Status", "Readiness.");
  EXPECT_EQ(detailed.findChild<QLabel*>("detail")->text(), "Readiness.");
}

TEST_F(BuildingBlocks, SetupRowWrapsItsWholeDetail) {
  std::string longDetail;
  for (int i = 0; i < 60; ++i) longDetail += "detail ";
  SetupRow row("Speech recognition", longDetail, SetupState::error);
  // Sizing the row to its heightForWidth at 400 pixels gives the detail room to wrap, so the 60
  // repeats break over more than two lines.
  row.resize(400, row.heightForWidth(400));
  row.show();
  const auto* detail = row.findChild<WrappingText*>("detail");
  EXPECT_GT(detail->lineCount(), 2);
  EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()));
  EXPECT_EQ(row.icon().symbol(), "exclamationmark.circle.fill");
  EXPECT_EQ(row.icon().color(), style::tintColor(Tint::orange, row.palette()));
  // The working state swaps the icon for a clock in the brand rose (216, 27, 96), while the error
  // state uses the orange tint from the palette.
  row.setValues("Speech recognition", "ready", SetupState::working);
  EXPECT_EQ(row.icon().symbol(), "clock");
  EXPECT_EQ(row.icon().color(), QColor(216, 27, 96));
  EXPECT_EQ(row.detail(), "ready");
}

TEST_F(BuildingBlocks, InlineNoticeShowsItsMessageAsPlainText) {
  InlineNotice notice("Live translation stopped", "<b>failed</b>", "exclamationmark.circle",
                      Qt::red);
  EXPECT_EQ(notice.message(), "<b>failed</b>");
  notice.setMessage("again");
  EXPECT_EQ(notice.message(), "again");
}

TEST_F(BuildingBlocks, EverySymbolIsDrawnInItsColour) {
  for (const std::string& name : symbolNames()) {
    // Each symbol is rendered at 24 pixels and scanned for one fully opaque pixel whose red and
    // green match; blue is not compared.
    QImage image = symbolPixmap(name, QColor(216, 27, 96), 24).toImage();
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; ++y) {
      for (int x = 0; x < image.width() && !drawn; ++x) {
        QColor pixel = image.pixelColor(x, y);
        drawn = pixel.alpha() == 255 && pixel.red() == 216 && pixel.green() == 27;
      }
    }
    EXPECT_TRUE(drawn) << name;
  }
  // An unknown symbol name throws invalid_argument instead of drawing nothing.
  EXPECT_THROW(symbolPixmap("no.such.symbol", Qt::black, 12), std::invalid_argument);
  EXPECT_FALSE(logoPixmap(QSize(38, 24)).toImage().isNull());
}

}  // namespace
}  // namespace quibrant
