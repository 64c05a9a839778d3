/*
 * Builds the capture error for a missing sound output, keeping its case.
 */
#include "Services/CaptureError.h"

namespace quibrant {

CaptureError::CaptureError(Case kind)
    : std::runtime_error("No sound output available"), kind_(kind) {}

}  // namespace quibrant
