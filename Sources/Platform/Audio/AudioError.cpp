/*
 * Builds AudioError's message from a fixed prefix per case followed by the detail, and turns
 * FFmpeg's negative status codes into text.
 */
#include "Platform/Audio/AudioError.h"

extern "C" {
#include <libavutil/error.h>
}

#include <utility>

namespace platform::audio {
namespace {

const char* prefix(AudioError::Case errorCase) {
  switch (errorCase) {
    case AudioError::Case::openFailed:
      return "Cannot open audio file: ";
    case AudioError::Case::readFailed:
      return "Cannot decode audio: ";
    case AudioError::Case::converterFailed:
      return "Audio conversion failed: ";
    case AudioError::Case::serverUnavailable:
      return "Sound server unavailable: ";
    case AudioError::Case::requestFailed:
      return "Sound server request failed: ";
    case AudioError::Case::streamFailed:
      return "Record stream failed: ";
  }
  // Reached only by a Case value outside the enumerators, for example one made by a cast.
  return "Audio error: ";
}

}  // namespace

// message_ reads detail_, not the moved-from parameter. This works because detail_ is declared
// before message_ and so is initialised first.
AudioError::AudioError(Case errorCase, std::string detail)
    : case_(errorCase), detail_(std::move(detail)), message_(prefix(errorCase) + detail_) {}

std::string AudioError::ffmpegText(int status) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(status, text, sizeof text);
  return text;
}

}  // namespace platform::audio
