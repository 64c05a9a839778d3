/*
 * Checks that allModelVariants lists eleven variants in a fixed order, each with its description
 * text and whether it is multilingual; only the ".en" variants are English-only.
 */
#include <gtest/gtest.h>

#include "Telvari/Core/ModelVariant.h"

namespace telvari {
namespace {

TEST(ModelVariantTest, DescriptionsAndLanguagesInCaseOrder) {
  struct Expected {
    const char* text;
    bool multilingual;
  };
  const Expected expected[] = {{"tiny", true},     {"tiny.en", false},   {"base", true},
                               {"base.en", false}, {"small", true},      {"small.en", false},
                               {"medium", true},   {"medium.en", false}, {"large", true},
                               {"large-v2", true}, {"large-v3", true}};
  // Sizes are compared first and fatally, so the loop below never indexes past either array.
  ASSERT_EQ(allModelVariants().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(description(allModelVariants()[i]), expected[i].text);
    EXPECT_EQ(isMultilingual(allModelVariants()[i]), expected[i].multilingual) << expected[i].text;
  }
}

}  // namespace
}  // namespace telvari
