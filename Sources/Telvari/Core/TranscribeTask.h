// One transcription request: walks 16 kHz mono audio window by window, decoding each with
// temperature fallback and cutting it into timed segments, and gathers the result.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "MorvaneCore/Hub/Progress.h"
#include "Telvari/Core/Audio/AudioProcessing.h"
#include "Telvari/Core/AudioEncoding.h"
#include "Telvari/Core/DecodingOptions.h"
#include "Telvari/Core/DecodingResult.h"
#include "Telvari/Core/FeatureExtracting.h"
#include "Telvari/Core/Text/SegmentSeeking.h"
#include "Telvari/Core/TextDecoding.h"
#include "Telvari/Core/TranscriptionProgress.h"
#include "Telvari/Core/TranscriptionResult.h"
#include "Telvari/Core/TranscriptionSegment.h"
#include "Telvari/Core/TranscriptionTimings.h"

namespace telvari {

class DecodingInputsType;
class WhisperTokenizer;

// Not safe for two concurrent runs: a run adds to the task's timings without a lock. Subclasses
// may override the window hooks.
class TranscribeTask {
 public:
  // `progress` absent: a new one; `audioProcessor` absent: a new AudioProcessor. The
  // components stay shared with whoever built the task.
  TranscribeTask(TranscriptionTimings currentTimings, std::shared_ptr<morvane::Progress> progress,
                 std::shared_ptr<AudioProcessing> audioProcessor,
                 std::shared_ptr<AudioEncoding> audioEncoder,
                 std::shared_ptr<FeatureExtracting> featureExtractor,
                 std::shared_ptr<SegmentSeeking> segmentSeeker,
                 std::shared_ptr<TextDecoding> textDecoder,
                 std::shared_ptr<const WhisperTokenizer> tokenizer);
  virtual ~TranscribeTask();
  TranscribeTask(const TranscribeTask&) = delete;
  TranscribeTask& operator=(const TranscribeTask&) = delete;

  const std::shared_ptr<const WhisperTokenizer>& tokenizer() const { return tokenizer_; }
  void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) {
    tokenizer_ = std::move(tokenizer);
  }
  // Told each window's final segments, before they are appended to the result.
  const SegmentDiscoveryCallback& segmentDiscoveryCallback() const {
    return segmentDiscoveryCallback_;
  }
  void setSegmentDiscoveryCallback(SegmentDiscoveryCallback callback) {
    segmentDiscoveryCallback_ = std::move(callback);
  }

  // What every run so far added to the timings given at construction.
  const TranscriptionTimings& timings() const { return timings_; }
  // Counted in samples: the total is fixed before the first window.
  const std::shared_ptr<morvane::Progress>& progress() const { return progress_; }

  // Called once per window with the padded window samples, before feature extraction.
  virtual void windowPreprocess(const AudioProcessorOutputType& window, int64_t seek,
                                int64_t segmentSize);
  // Called once per window that produced segments; returns the segments to keep.
  virtual std::vector<TranscriptionSegment> windowPostProcess(
      int64_t seek, int64_t segmentSize, std::vector<TranscriptionSegment> originalSegments);

  // Transcribes the samples on the calling thread. `callback` reaches the decoder for every
  // window, with the window's id. Throws the first error of any stage, WhisperError for missing
  // outputs ("Audio samples are nil", "Mel output is nil", "Encoder output is nil") or a missing
  // tokenizer, and platform::CancellationError when the current task is cancelled between
  // stages.
  virtual std::shared_ptr<TranscriptionResult> run(
      std::span<const float> audioArray, const std::optional<DecodingOptions>& decodeOptions,
      const TranscriptionCallback& callback);

  // The result of a run: the text of the tokens below the first special id, trimmed of spaces
  // and tabs; language "en" when none is given.
  virtual std::shared_ptr<TranscriptionResult> finalizeTranscriptionResult(
      const std::vector<int64_t>& tokens, std::vector<TranscriptionSegment> segments,
      const std::optional<std::string>& language, const TranscriptionTimings& timings) const;

 private:
  // Decodes one encoded window, at rising temperatures while the decoder asks for a fallback.
  DecodingResult decodeWithFallback(const std::shared_ptr<AudioEncoderOutputType>& encoderSegment,
                                    const DecodingOptions& decodingOptions,
                                    std::shared_ptr<DecodingInputsType>& decoderInputs,
                                    std::optional<std::string>& detectedLanguage,
                                    const TranscriptionCallback& callback);

  TranscriptionTimings timings_;
  std::shared_ptr<morvane::Progress> progress_;
  std::shared_ptr<AudioEncoding> audioEncoder_;
  std::shared_ptr<FeatureExtracting> featureExtractor_;
  std::shared_ptr<SegmentSeeking> segmentSeeker_;
  std::shared_ptr<TextDecoding> textDecoder_;
  std::shared_ptr<AudioProcessing> audioProcessor_;
  std::shared_ptr<const WhisperTokenizer> tokenizer_;
  SegmentDiscoveryCallback segmentDiscoveryCallback_;
};

}  // namespace telvari
