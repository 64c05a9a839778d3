// What the decoding progress callback and the file-transcription stages report.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Telvari/Core/TranscriptionTimings.h"

namespace telvari {

struct TranscriptionProgress {
  TranscriptionTimings timings = {};
  // The text decoded so far.
  std::string text = {};
  std::vector<int64_t> tokens = {};
  std::optional<float> temperature = {};
  std::optional<float> avgLogprob = {};
  std::optional<float> compressionRatio = {};
  // The window being decoded.
  int64_t windowId = 0;
};

// Receives the progress of a decoding after each step, on another thread than the decoding's;
// answering false asks the decoding to stop.
using TranscriptionCallback = std::function<std::optional<bool>(const TranscriptionProgress&)>;

enum class TranscriptionState { convertingAudio, transcribing, finished };

// "Converting Audio", "Transcribing" or "Finished".
std::string_view description(TranscriptionState state);

}  // namespace telvari
