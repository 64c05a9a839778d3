/*
 * Builds the error's description from a per-case prefix and the reason.
 */
#include "QuibrantCore/SubtitlePipelineError.h"

#include <utility>

namespace quibrant {
namespace {

std::string prefixOf(SubtitlePipelineError::Case kind) {
  switch (kind) {
    case SubtitlePipelineError::Case::transcription:
      return "Speech recognition failed: ";
    case SubtitlePipelineError::Case::translation:
      return "Translation failed: ";
  }
  std::terminate();
}

}  // namespace

// description_ is declared after kind_ and reason_, so both are already set when it is built.
SubtitlePipelineError::SubtitlePipelineError(Case kind, std::string reason)
    : kind_(kind), reason_(std::move(reason)), description_(prefixOf(kind_) + reason_) {}

}  // namespace quibrant
