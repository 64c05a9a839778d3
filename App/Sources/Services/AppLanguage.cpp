/*
 * Maps the three language cases to their codes and English names. Parsing tries each case in
 * display order and compares codes exactly.
 */
#include "Services/AppLanguage.h"

namespace quibrant {

std::optional<AppLanguage> AppLanguage::fromRawValue(std::string_view rawValue) {
  for (Case language : allCases) {
    // Case and form matter: "EN" or "en-US" matches no case and gives nothing.
    if (AppLanguage(language).rawValue() == rawValue) return AppLanguage(language);
  }
  return std::nullopt;
}

std::string AppLanguage::rawValue() const {
  switch (value_) {
    case korean:
      return "ko";
    case english:
      return "en";
    case indonesian:
      return "id";
  }
  return {};
}

std::string AppLanguage::displayName() const {
  switch (value_) {
    case korean:
      return "Korean";
    case english:
      return "English";
    case indonesian:
      return "Indonesian";
  }
  return {};
}

}  // namespace quibrant
