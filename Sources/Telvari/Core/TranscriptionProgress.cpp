/*
 * Gives each transcription state its display text; a value outside the three enumerators gets an
 * empty text.
 */
#include "Telvari/Core/TranscriptionProgress.h"

namespace telvari {

std::string_view description(TranscriptionState state) {
  switch (state) {
    case TranscriptionState::convertingAudio:
      return "Converting Audio";
    case TranscriptionState::transcribing:
      return "Transcribing";
    case TranscriptionState::finished:
      return "Finished";
  }
  return "";
}

}  // namespace telvari
