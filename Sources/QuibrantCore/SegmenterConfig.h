// How the segmenter judges loudness and measures utterances.
#pragma once

namespace quibrant {

// Every field is set by the creator; nothing is validated (sampleRate must be positive and finite).
struct SegmenterConfig {
  double sampleRate;  // samples per second of the chunks
  float
      silenceThreshold;  // a chunk whose root mean square is below this is silence (full scale 1.0)
  double silenceDuration;  // seconds of trailing silence that make a pause
  double maxUtterance;     // seconds after which a buffered utterance is handed out without a pause
  double minUtterance;     // seconds of sound an utterance must have to be handed out
};

}  // namespace quibrant
