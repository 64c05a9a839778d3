// The language pair whose translation session the control panel asks for.
#pragma once

#include <cstdint>

#include "Services/AppLanguage.h"

namespace quibrant {

// A new configuration, or an invalidated one (same pair, next generation), makes the translation
// task hand the model a new session.
struct TranslationConfiguration {
  AppLanguage source;
  AppLanguage target;
  uint64_t generation = 0;  // raised by each invalidation

  friend bool operator==(const TranslationConfiguration&,
                         const TranslationConfiguration&) = default;
};

}  // namespace quibrant
