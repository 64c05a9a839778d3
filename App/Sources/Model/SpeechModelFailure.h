// What the panel says when a speech model could not be downloaded or loaded.
#pragma once

#include <exception>
#include <string>

#include "Services/WhisperModelStore.h"

namespace quibrant {

// A model hub that cannot be reached, that fails its secure connection, or that lacks the model's
// checkpoint, gets a sentence that names the hub and says what to do; every other failure its own
// description.
std::string speechModelFailureMessage(const std::exception_ptr& error,
                                      const WhisperModelStore& store);

}  // namespace quibrant
