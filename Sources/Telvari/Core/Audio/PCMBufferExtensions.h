// Appending one buffer's frames to another.
#pragma once

#include <cstdint>

#include "Platform/Audio/PCMBuffer.h"

namespace telvari {

// Appends source frames startingFrame ..< startingFrame + frameCount after the destination's
// frames, as many as fit. False (with a log line) when the formats differ or the source is too
// short.
bool appendContents(platform::audio::PCMBuffer& destination,
                    const platform::audio::PCMBuffer& source, int64_t startingFrame,
                    uint32_t frameCount);

}  // namespace telvari
