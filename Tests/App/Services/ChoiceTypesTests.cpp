/*
 * Checks the fixed cases of two choice types: their order in allCases, raw values, ids, display
 * texts and details, and that parsing a raw value accepts only an exact code.
 */
#include <gtest/gtest.h>

#include "Services/AppLanguage.h"
#include "Services/TranscriptionModel.h"

namespace quibrant {
namespace {

TEST(AppLanguageTest, CodesAndNamesInListOrder) {
  struct Row {
    const char* code;
    const char* name;
  };
  // The expected rows in allCases order. The size is asserted first, so the loop cannot index past
  // allCases.
  const Row rows[] = {{"ko", "Korean"}, {"en", "English"}, {"id", "Indonesian"}};
  ASSERT_EQ(AppLanguage::allCases.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const AppLanguage language = AppLanguage::allCases[i];
    EXPECT_EQ(language.rawValue(), rows[i].code);
    EXPECT_EQ(language.id(), rows[i].code);
    EXPECT_EQ(language.displayName(), rows[i].name);
    EXPECT_EQ(AppLanguage::fromRawValue(rows[i].code), language);
  }
  // Parsing is exact: case, trailing spaces, display names, unlisted codes and the empty string
  // all give nothing.
  for (const char* other : {"", "KO", "ko ", "fr", "Korean"}) {
    EXPECT_EQ(AppLanguage::fromRawValue(other), std::nullopt) << other;
  }
}

TEST(TranscriptionModelTest, NamesTitlesAndDetails) {
  const TranscriptionModel accurate = TranscriptionModel::accurate;
  const TranscriptionModel fast = TranscriptionModel::fast;
  // The accurate model must come first in allCases.
  EXPECT_EQ(TranscriptionModel::allCases[0], accurate);
  EXPECT_EQ(accurate.rawValue(), "accurate");
  EXPECT_EQ(accurate.modelName(), "large-v3-v20240930_626MB");
  EXPECT_EQ(accurate.title(), "Accurate");
  EXPECT_EQ(accurate.detail(), "Large V3 Turbo · 1.6 GB · slower than live on most computers");
  EXPECT_EQ(fast.rawValue(), "fast");
  EXPECT_EQ(fast.modelName(), "base");
  EXPECT_EQ(fast.title(), "Fast");
  EXPECT_EQ(fast.detail(), "Base · smaller and faster");
  EXPECT_EQ(TranscriptionModel::fromRawValue("fast"), fast);
  // The title is not a raw value, because matching is case-sensitive.
  EXPECT_EQ(TranscriptionModel::fromRawValue("Fast"), std::nullopt);
}

}  // namespace
}  // namespace quibrant
