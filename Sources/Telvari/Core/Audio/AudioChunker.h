// Cutting audio longer than one model window at its silences, and moving the pieces' results back.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Telvari/Core/Audio/VoiceActivityDetector.h"
#include "Telvari/Core/DecodingOptions.h"
#include "Telvari/Core/TranscriptionResult.h"

namespace telvari {

struct AudioChunk {
  int64_t seekOffsetIndex = 0;      // index of the piece's first sample in the whole array
  std::vector<float> audioSamples;  // a copy of the piece
};

// Moves segments and their words onto a longer recording's time line: seeks by `seekOffset`
// samples, times by `seconds`.
void shiftSegments(std::vector<TranscriptionSegment>& segments, int64_t seekOffset, float seconds);
// Keeps segment and word times within the first `duration` seconds: a piece's times must not
// reach into the audio after it once moved onto the whole time line.
void clampSegments(std::vector<TranscriptionSegment>& segments, float duration);

class AudioChunking {
 public:
  virtual ~AudioChunking() = default;
  // Pieces of at most maxChunkLength samples. Throws WhisperError(audioProcessingFailed).
  virtual std::vector<AudioChunk> chunkAll(
      std::span<const float> audioArray, int64_t maxChunkLength,
      const std::optional<DecodingOptions>& decodeOptions) const = 0;

  // Moves the results of chunk i (entry i) onto the whole array's time line, in place, and returns
  // them chunk by chunk; a failed chunk is logged and left out. Lists of different lengths throw
  // WhisperError(transcriptionFailed) before any result is touched.
  TranscriptionResults updateSeekOffsetsForResults(
      const std::vector<TranscriptionResultsOutcome>& chunkedResults,
      const std::vector<AudioChunk>& audioChunks) const;
};

// Cuts each window in the middle of the longest silence of its second half.
class VADAudioChunker : public AudioChunking {
 public:
  // windowPadding: samples at a clip's end that are not worth a chunk of their own. Without a
  // detector the default energy detector is used.
  explicit VADAudioChunker(int64_t windowPadding = 16000,
                           std::shared_ptr<const VoiceActivityDetector> vad = nullptr);

  std::vector<AudioChunk> chunkAll(
      std::span<const float> audioArray, int64_t maxChunkLength,
      const std::optional<DecodingOptions>& decodeOptions) const override;

 private:
  int64_t windowPadding_;
  std::shared_ptr<const VoiceActivityDetector> vad_;
};

}  // namespace telvari
