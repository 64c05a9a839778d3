/*
 * Transcribes audio by walking each seek clip from the options in windows of the feature
 * extractor's length. Each window is padded or trimmed, turned into log-mel features, encoded, and
 * decoded through decodeWithFallback; the segment seeker then chooses the next seek point and the
 * window's timed segments. Decoder inputs are prepared once per run, optionally prefilled, and
 * reset after every window, so every window starts from the same prompt. When word timestamps are
 * wanted, the alignment rows from start-of-transcript on go to the segment seeker. Timings are
 * added to the task's own record, and progress counts samples of the clips.
 */
#include "Telvari/Core/TranscribeTask.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "MorvaneCore/NumberText.h"
#include "Platform/Concurrency/Cancellation.h"
#include "Telvari/Core/Audio/AudioProcessor.h"
#include "Telvari/Core/DecodingInputs.h"
#include "Telvari/Core/Text/WhisperTokenizer.h"
#include "Telvari/Core/TranscribeTaskSupport.h"
#include "Telvari/Utilities/AbsoluteTime.h"
#include "Telvari/Utilities/Constants.h"
#include "Telvari/Utilities/EngineLogging.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {

namespace {

using morvane::NumberText;
using platform::ml::MLMultiArray;

// Converts sample positions to seconds throughout the loop and is passed on to the segment seeker.
constexpr int64_t sampleRate = 16000;

std::string fixed2(float value) {
  return NumberText::formatted("%.2f", value);
}

// Example: sample 24000 gives "1.50".
std::string seconds(int64_t sample) {
  return fixed2(static_cast<float>(sample) / static_cast<float>(sampleRate));
}

// Example: one clip from 0 to 480000 gives "[(start: 0, end: 480000)]".
std::string clipsDescription(const std::vector<SeekClip>& clips) {
  std::string text = "[";
  for (size_t i = 0; i < clips.size(); ++i) {
    if (i > 0) text += ", ";
    text += "(start: " + std::to_string(clips[i].first) +
            ", end: " + std::to_string(clips[i].second) + ")";
  }
  return text + "]";
}

// The clip's last window starts more than this many samples before the clip's end. A margin that
// is not a number of samples at all (not finite, or beyond 64 bits) leaves no room for a window;
// a negative one counts as none, so that windows stay inside the clip.
int64_t windowEndMargin(float windowClipTime, int64_t clipLength) {
  // Example: windowClipTime 1.0 gives a margin of 16000 and -0.5 gives 0. A NaN gives the clip
  // length, so the window loop for that clip starts at its end and runs no window.
  const float margin = windowClipTime * static_cast<float>(sampleRate);
  if (!std::isfinite(margin) || std::fabs(margin) >= 0x1p63f) return clipLength;
  return std::max<int64_t>(0, static_cast<int64_t>(margin));
}

// The rows of a decoding's alignment weights from `firstRow` on, sharing their memory: the
// result's tokens start at the start-of-transcript token, which prompt tokens may precede.
std::shared_ptr<MLMultiArray> alignmentRowsFrom(const std::shared_ptr<MLMultiArray>& weights,
                                                int64_t firstRow) {
  // A row index of zero or less, or an array that is not two-dimensional, returns the weights
  // themselves.
  if (firstRow <= 0 || weights->shape().size() != 2) return weights;
  auto shape = weights->shape();
  // Clamped to the row count, so a start past the end yields a view with zero rows.
  firstRow = std::min(firstRow, shape[0]);
  shape[0] -= firstRow;
  // The byte offset of row `firstRow`. Example: row 3, row stride 1500 and 2-byte elements give
  // 9000 bytes; the view keeps the original strides.
  auto* data = static_cast<char*>(weights->dataPointer()) +
               firstRow * weights->strides()[0] *
                   static_cast<int64_t>(platform::ml::elementSize(weights->dataType()));
  return std::make_shared<MLMultiArray>(data, shape, weights->dataType(), weights->strides(),
                                        weights);
}

// Timestamps can point past the window's audio (into the padding of a short last window);
// nothing is said there.
void keepInsideWindow(std::vector<TranscriptionSegment>& segments, float windowEnd) {
  // Example: window end 29.2 s turns a segment ending at 30.0 into one ending at 29.2, and the
  // same applies to each word.
  for (auto& segment : segments) {
    segment.start = std::min(segment.start, windowEnd);
    segment.end = std::min(segment.end, windowEnd);
    if (!segment.words) continue;
    for (auto& word : *segment.words) {
      word.start = std::min(word.start, windowEnd);
      word.end = std::min(word.end, windowEnd);
    }
  }
}

// Drops what lies at or after `cut` seconds: segments and words that start there; ends past it
// are cut back.
void keepBefore(std::vector<TranscriptionSegment>& segments, float cut) {
  // Segments are removed first and the rest clamped. A word starting past the cut is clamped to
  // start exactly at the cut, so the word filter afterwards still drops it.
  std::erase_if(segments,
                [&](const TranscriptionSegment& segment) { return segment.start >= cut; });
  keepInsideWindow(segments, cut);
  for (auto& segment : segments) {
    if (segment.words)
      std::erase_if(*segment.words, [&](const WordTiming& word) { return word.start >= cut; });
  }
}

// Only segments that carry words are logged.
void logWordTimings(const std::vector<TranscriptionSegment>& segments) {
  Logging::debug("Word timestamps:");
  for (const auto& segment : segments) {
    if (!segment.words) continue;
    for (const auto& word : *segment.words) {
      Logging::debug("[" + NumberText::formatted("%.3g", word.start) + " -> " +
                     NumberText::formatted("%.3g", word.end) +
                     "] prob: " + NumberText::describe(word.probability) + ", word: " + word.word);
    }
  }
}

}  // namespace

// A missing progress gets a new one with zero total units, and a missing audio processor gets a
// new AudioProcessor. The other components are stored as given, without a null check.
TranscribeTask::TranscribeTask(TranscriptionTimings currentTimings,
                               std::shared_ptr<morvane::Progress> progress,
                               std::shared_ptr<AudioProcessing> audioProcessor,
                               std::shared_ptr<AudioEncoding> audioEncoder,
                               std::shared_ptr<FeatureExtracting> featureExtractor,
                               std::shared_ptr<SegmentSeeking> segmentSeeker,
                               std::shared_ptr<TextDecoding> textDecoder,
                               std::shared_ptr<const WhisperTokenizer> tokenizer)
    : timings_(currentTimings),
      progress_(progress ? std::move(progress) : std::make_shared<morvane::Progress>(0)),
      audioEncoder_(std::move(audioEncoder)),
      featureExtractor_(std::move(featureExtractor)),
      segmentSeeker_(std::move(segmentSeeker)),
      textDecoder_(std::move(textDecoder)),
      audioProcessor_(audioProcessor ? std::move(audioProcessor)
                                     : std::make_shared<AudioProcessor>()),
      tokenizer_(std::move(tokenizer)) {}

TranscribeTask::~TranscribeTask() = default;

// The default does nothing.
void TranscribeTask::windowPreprocess(const AudioProcessorOutputType&, int64_t, int64_t) {}

// The default keeps every segment unchanged.
std::vector<TranscriptionSegment> TranscribeTask::windowPostProcess(
    int64_t, int64_t, std::vector<TranscriptionSegment> originalSegments) {
  return originalSegments;
}

// Clips, windows and stages run strictly in order. Per-stage durations use a steady clock, while
// the pipeline and loop totals use absoluteTimeNow.
std::shared_ptr<TranscriptionResult> TranscribeTask::run(
    std::span<const float> audioArray, const std::optional<DecodingOptions>& decodeOptions,
    const TranscriptionCallback& callback) {
  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  SignpostInterval interval("TranscribeAudio", Logging::TranscribeTask::signposter());
  // Keeps the earlier start when the timings given at construction already have one.
  timings_.pipelineStart = std::min(timings_.pipelineStart, absoluteTimeNow());
  Logging::debug("Starting pipeline at: " + currentDateText());

  // Works on a copy, so turning verbose on to match logging never changes the caller's options.
  DecodingOptions options = decodeOptions.value_or(DecodingOptions{});
  options.verbose = Logging::loggingEnabled();
  // The first clip timestamp, in seconds, is taken off the input length. Example: 480000 samples
  // with a first clip at 5.0 gives 25 s.
  const double firstClipStart = decodeOptions && !decodeOptions->clipTimestamps.empty()
                                    ? static_cast<double>(decodeOptions->clipTimestamps.front())
                                    : 0.0;
  const auto sampleCount = static_cast<int64_t>(audioArray.size());
  timings_.inputAudioSeconds = static_cast<double>(sampleCount) / 16000.0 - firstClipStart;

  if (!tokenizer_)
    throw WhisperError(WhisperError::Case::tokenizerUnavailable, "Tokenizer is unavailable");
  const SpecialTokens specialTokens = tokenizer_->specialTokens();
  const auto initStart = Clock::now();
  // The inputs start with only start-of-transcript; prefilling, when enabled, replaces that
  // prompt.
  const std::vector<int64_t> prompt = {specialTokens.startOfTranscriptToken};
  auto decoderInputs = textDecoder_->prepareDecoderInputs(prompt);
  timings_.decodingInit = since(initStart);
  Logging::debug("Decoder init time:", timings_.decodingInit);
  if (options.usePrefillPrompt)
    decoderInputs = textDecoder_->prefillDecoderInputs(decoderInputs, &options);
  if (Logging::loggingEnabled(Logging::LogLevel::debug))
    Logging::debug("Prefill prompt: " +
                   tokenTextsDescription(decoderInputs->initialPrompt(), *tokenizer_));

  // Progress total is the sum of the clip lengths in samples. Example: clips 0–100 and 200–300
  // give 200.
  const auto seekClips = options.prepareSeekClips(sampleCount);
  Logging::debug("Decoding seek clips: " + clipsDescription(seekClips));
  int64_t totalSamples = 0;
  for (const auto& [start, end] : seekClips) totalSamples += end - start;
  progress_->setTotalUnitCount(totalSamples);
  const double decodingLoopStart = absoluteTimeNow();

  // Window resets use the caller's sampleLength, or maxTokenContext when no options were given at
  // all.
  const int64_t resetLength =
      decodeOptions ? decodeOptions->sampleLength : Constants::maxTokenContext;
  std::optional<std::string> detectedLanguage;
  std::vector<TranscriptionSegment> allSegments;
  std::vector<int64_t> allTokens;
  for (const auto& [clipStart, clipEnd] : seekClips) {
    const int64_t endMargin = windowEndMargin(options.windowClipTime, clipEnd - clipStart);
    // Progress reached before this clip, used for the per-clip progress below.
    const int64_t clipStartCount = progress_->completedUnitCount();
    const auto windowSamples = featureExtractor_->windowSamples();
    // An absent or non-positive window size falls back to the default window.
    const int64_t windowLength =
        windowSamples && *windowSamples > 0 ? *windowSamples : Constants::defaultWindowSamples;
    int64_t seek = clipStart;
    // Example: clip 0–480000 with a margin of 16000 starts windows only while seek is below
    // 464000.
    while (seek < clipEnd - endMargin) {
      // Example: seek 470000 in a clip ending at 480000 with a 480000-sample window gives a
      // 10000-sample segment.
      const int64_t segmentSize = std::min({clipEnd - seek, sampleCount - seek, windowLength});
      const int64_t windowEnd = seek + segmentSize;
      Logging::debug("Decoding Seek: " + std::to_string(seek) + " (" + seconds(seek) + "s)");
      Logging::debug(
          "Decoding Window Size: " + std::to_string(segmentSize) + " (" +
          fixed2(static_cast<float>(windowEnd) / 16000.0f - static_cast<float>(seek) / 16000.0f) +
          "s)");

      const auto processingStart = Clock::now();
      // The segment is padded or trimmed to a full window length starting at offset 0.
      auto window = audioProcessor_->padOrTrim(
          audioArray.subspan(static_cast<size_t>(seek), static_cast<size_t>(segmentSize)), 0,
          windowLength);
      if (!window)
        throw WhisperError(WhisperError::Case::transcriptionFailed, "Audio samples are nil");
      windowPreprocess(*window, seek, segmentSize);
      timings_.audioProcessing += since(processingStart);
      timings_.totalAudioProcessingRuns += 1;
      // Cancellation is checked between stages, so a cancelled task stops before the next model
      // call.
      platform::checkCancellation();

      const auto melStart = Clock::now();
      auto mel = featureExtractor_->logMelSpectrogram(window);
      if (!mel) throw WhisperError(WhisperError::Case::transcriptionFailed, "Mel output is nil");
      timings_.logmels += since(melStart);
      timings_.totalLogmelRuns += 1;
      platform::checkCancellation();

      const auto encodingStart = Clock::now();
      auto encoded = audioEncoder_->encodeFeatures(mel);
      if (!encoded)
        throw WhisperError(WhisperError::Case::transcriptionFailed, "Encoder output is nil");
      timings_.encoding += since(encodingStart);
      timings_.totalEncodingRuns += 1;
      Logging::info("Decoding " + seconds(seek) + "s - " + seconds(windowEnd) + "s");

      // The id is taken from the task's counters before this window is decoded, and every decoder
      // report for the window carries it.
      const auto windowId =
          static_cast<int64_t>(timings_.totalDecodingWindows - timings_.totalDecodingFallbacks);
      TranscriptionCallback decodingCallback;
      if (callback) {
        // The callback's return value is passed back to the decoder unchanged.
        decodingCallback = [callback, windowId](const TranscriptionProgress& progress) {
          TranscriptionProgress windowProgress = progress;
          windowProgress.windowId = windowId;
          return callback(windowProgress);
        };
      }
      platform::checkCancellation();
      const auto result =
          decodeWithFallback(encoded, options, decoderInputs, detectedLanguage, decodingCallback);

      const auto windowingStart = Clock::now();
      // The seeker gets the segment count so far for numbering, the window's placement in samples,
      // and the timestamp and special token bounds.
      auto [seekPoint, segments] = segmentSeeker_->findSeekPointAndSegments(
          result, options, static_cast<int64_t>(allSegments.size()), seek, segmentSize, sampleRate,
          specialTokens.timeTokenBegin, specialTokens.specialTokenBegin, *tokenizer_);
      // The seek point never moves backwards.
      int64_t newSeek = std::max(seekPoint, seek);

      // Word timing runs only when the decoder returned alignment weights.
      if (options.wordTimestamps && result.cache && result.cache->alignmentWeights) {
        const auto wordsStart = Clock::now();
        const auto& promptTokens = decoderInputs->initialPrompt();
        const auto sot = std::find(promptTokens.begin(), promptTokens.end(),
                                   specialTokens.startOfTranscriptToken);
        // Example: a prompt [startOfPrevious, p1, p2, startOfTranscript, …] gives row 3; a prompt
        // without start-of-transcript gives row 0.
        const int64_t firstRow = sot == promptTokens.end() ? 0 : sot - promptTokens.begin();
        const auto weights = alignmentRowsFrom(result.cache->alignmentWeights, firstRow);
        const TranscriptionTimings timingsCopy = timings_;
        auto withWords = segmentSeeker_->addWordTimestamps(
            segments.value_or(std::vector<TranscriptionSegment>{}), *weights, *tokenizer_, seek,
            segmentSize, Constants::defaultPrependPunctuations,
            Constants::defaultAppendPunctuations,
            static_cast<float>(static_cast<double>(seek) / 16000.0), options, timingsCopy);
        timings_.decodingWordTimestamps += since(wordsStart);
        timings_.totalTimestampAlignmentRuns += 1;
        // A failed word alignment drops all of this window's segments, but the seek still advances
        // below.
        if (!withWords) {
          segments.reset();
        } else {
          std::vector<TranscriptionSegment> kept;
          for (auto& segment : *withWords)
            if (segment.start < segment.end) kept.push_back(std::move(segment));
          // The seek may move up to the end of the last kept segment, as converted by
          // samplePosition.
          if (!kept.empty()) newSeek = std::max(newSeek, samplePosition(kept.back().end, newSeek));
          segments = std::move(kept);
          if (options.verbose) logWordTimings(*segments);
        }
      }
      // Window end in seconds, so timestamps in the padding of a short last window are clamped.
      if (segments) keepInsideWindow(*segments, static_cast<float>(windowEnd) / 16000.0f);
      // Every window starts from reset inputs, also after one that is skipped as silent (the
      // decoder starts where the inputs' cache length points).
      decoderInputs->reset(resetLength);
      // Ensures the loop always advances. Example: seek 0 with seek point 0 and a 480000-sample
      // window moves to 480000.
      if (newSeek <= seek) {
        Logging::debug("Seek point " + std::to_string(newSeek) +
                       " does not pass the window start " + std::to_string(seek) +
                       ", moving on by the window size " + std::to_string(segmentSize));
        newSeek = seek + segmentSize;
      }
      // A cap of zero or less would stall the loop or move it backwards: it counts as none.
      if (options.maxWindowSeek && *options.maxWindowSeek > 0 &&
          seek + *options.maxWindowSeek < newSeek) {
        // Example: seek 0, cap 160000 and seek point 480000 give 160000, and segments starting at
        // 10 s or later are dropped.
        newSeek = seek + *options.maxWindowSeek;
        // The next window decodes the audio from the cap on again.
        if (segments) keepBefore(*segments, static_cast<float>(newSeek) / 16000.0f);
      }

      // A window without segments adds nothing and advances neither the window count nor the
      // progress.
      if (segments) {
        // Segments dropped above would leave gaps that the next window's ids fill again.
        for (size_t i = 0; i < segments->size(); ++i)
          (*segments)[i].id = static_cast<int64_t>(allSegments.size() + i);
        // The hook sees segments that are already renumbered and clamped.
        auto processed = windowPostProcess(seek, segmentSize, std::move(*segments));
        if (options.verbose) {
          Logging::debug("Segments for window:");
          for (const auto& segment : processed)
            Logging::debug("[" + fixed2(segment.start) + " --> " + fixed2(segment.end) + "] " +
                           segment.text);
        }
        // The discovery callback gets the post-processed segments, the same ones appended to the
        // result.
        if (segmentDiscoveryCallback_) segmentDiscoveryCallback_(processed);
        for (auto& segment : processed) {
          allTokens.insert(allTokens.end(), segment.tokens.begin(), segment.tokens.end());
          allSegments.push_back(std::move(segment));
        }
        timings_.decodingWindowing += since(windowingStart);
        timings_.totalDecodingWindows += 1;
        // Progress within a clip is capped at the clip end. Example: clip 0–480000 with new seek
        // 500000 reports 480000 more than at the clip's start.
        progress_->setCompletedUnitCount(clipStartCount + std::min(newSeek, clipEnd) - clipStart);
      }
      seek = newSeek;
    }
  }

  // The end of the run reports full progress, even when windows were skipped.
  progress_->setCompletedUnitCount(progress_->totalUnitCount());
  const double now = absoluteTimeNow();
  timings_.decodingLoop = now - decodingLoopStart;
  timings_.fullPipeline = now - timings_.pipelineStart;
  // The result's text comes from the collected tokens, not from the segments' text.
  return finalizeTranscriptionResult(allTokens, std::move(allSegments), detectedLanguage, timings_);
}

}  // namespace telvari
