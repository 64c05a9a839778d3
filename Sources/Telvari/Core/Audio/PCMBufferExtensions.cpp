/*
 * Copies a range of one PCM buffer's frames onto the end of another, channel by channel. It
 * refuses differing formats or a source range that runs past the source's frame length, but trims
 * the count to the destination's free capacity instead of failing.
 */
#include "Telvari/Core/Audio/PCMBufferExtensions.h"

#include <algorithm>

#include "MorvaneCore/Logging.h"

namespace telvari {

using morvane::Logging;

bool appendContents(platform::audio::PCMBuffer& destination,
                    const platform::audio::PCMBuffer& source, int64_t startingFrame,
                    uint32_t frameCount) {
  if (!(destination.format() == source.format())) {
    Logging::debug("Format mismatch");
    return false;
  }
  if (startingFrame < 0 || int64_t(source.frameLength()) < startingFrame + int64_t(frameCount)) {
    Logging::error("Insufficient audio in buffer");
    return false;
  }
  if (destination.frameCapacity() < destination.frameLength() + uint64_t(frameCount)) {
    Logging::debug("Insufficient space in buffer, reducing frame count to fit");
    // For example, with capacity 100, length 90 and frameCount 20, only 10 frames are copied and
    // the call still returns true.
    frameCount = destination.frameCapacity() - destination.frameLength();
  }
  // Planar buffers: every channel is copied (the mono case copies the one channel there is).
  const uint32_t at = destination.frameLength();
  for (uint32_t c = 0; c < destination.format().channelCount; ++c) {
    std::copy_n(source.channelData(c) + startingFrame, frameCount, destination.channelData(c) + at);
  }
  destination.setFrameLength(at + frameCount);
  return true;
}

}  // namespace telvari
