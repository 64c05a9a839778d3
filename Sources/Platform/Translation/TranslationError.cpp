/*
 * Carries a Case beside the readable reason, which what() returns.
 */
#include "Platform/Translation/TranslationError.h"

namespace platform::translation {

TranslationError::TranslationError(Case kind, const std::string& reason)
    : std::runtime_error(reason), kind_(kind) {}

}  // namespace platform::translation
