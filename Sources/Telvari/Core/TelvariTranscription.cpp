// Transcription of one audio array: directly, or cut at silences with the pieces run as a batch.
#include <algorithm>

#include "MorvaneCore/Logging.h"
#include "Platform/Concurrency/Cancellation.h"
#include "Telvari/Core/Audio/AudioChunker.h"
#include "Telvari/Core/Telvari.h"
#include "Telvari/Core/TranscribeTask.h"
#include "Telvari/Utilities/Constants.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {

using morvane::Logging;
using morvane::ModelState;

namespace {

// The first failure of the pieces, when not one piece succeeded.
std::exception_ptr errorWhenAllFailed(const std::vector<TranscriptionResultsOutcome>& outcomes) {
  // An empty list or any success returns null; otherwise the first error is returned, so [error A,
  // error B] gives A and [error A, results] gives null.
  std::exception_ptr first;
  for (const auto& outcome : outcomes) {
    if (std::holds_alternative<TranscriptionResults>(outcome)) return nullptr;
    if (!first) first = std::get<std::exception_ptr>(outcome);
  }
  return first;
}

}  // namespace

TranscriptionResults Telvari::transcribe(const std::vector<float>& audioArray,
                                         const std::optional<DecodingOptions>& decodeOptions,
                                         const TranscriptionCallback& callback,
                                         const SegmentDiscoveryCallback& segmentCallback) {
  int64_t windowLength = 0;
  {
    // A load in progress on another thread writes the extractor's model.
    std::lock_guard lock(loadMutex_);
    // Windows use the extractor's reported sample count when there is one, otherwise
    // Constants::defaultWindowSamples.
    windowLength = featureExtractor()->windowSamples().value_or(Constants::defaultWindowSamples);
  }
  TranscriptionResults results;
  // Chunking needs both an array longer than one window and options that ask for VAD; everything
  // else goes to one task over the whole array.
  if (static_cast<int64_t>(audioArray.size()) > windowLength && decodeOptions &&
      decodeOptions->chunkingStrategy == ChunkingStrategy::vad) {
    auto detector = voiceActivityDetector();
    // An energy detector is built when none is configured on the instance.
    if (!detector) detector = std::make_shared<EnergyVAD>(16000, 1600, 0, 0.02f);
    const VADAudioChunker chunker(/*windowPadding=*/16000, detector);
    const auto chunks = chunker.chunkAll(audioArray, windowLength, decodeOptions);
    Logging::debug("Found " + std::to_string(chunks.size()) + " VAD chunks");
    const auto parent = progress();
    parent->setTotalUnitCount(
        std::max(parent->totalUnitCount(), static_cast<int64_t>(chunks.size())));

    std::vector<std::vector<float>> arrays;
    std::vector<std::optional<DecodingOptions>> options;
    std::vector<int64_t> seekOffsets;
    for (const auto& chunk : chunks) {
      arrays.push_back(chunk.audioSamples);
      DecodingOptions chunkOptions = *decodeOptions;
      chunkOptions.clipTimestamps.clear();
      options.push_back(std::move(chunkOptions));
      seekOffsets.push_back(chunk.seekOffsetIndex);
    }
    // The three vectors are filled in chunk order, so index i of each describes the same piece, as
    // do outcomes and chunks below.
    const auto outcomes = transcribeWithOptions(arrays, options, seekOffsets, callback);
    // Single failed pieces are dropped below; a stopped call or one with nothing to show is no
    // success.
    platform::checkCancellation();
    if (const auto error = errorWhenAllFailed(outcomes)) std::rethrow_exception(error);
    for (size_t i = 0; i < outcomes.size(); ++i) {
      const auto* pieceResults = std::get_if<TranscriptionResults>(&outcomes[i]);
      if (!pieceResults) continue;
      for (const auto& result : *pieceResults) {
        auto segments = result->segments();
        // Segment times are capped at the chunk's length at 16 kHz; for example, 240000 samples
        // caps them at 15 s.
        clampSegments(segments, static_cast<float>(chunks[i].audioSamples.size()) / 16000.0f);
        result->setSegments(std::move(segments));
      }
    }
    // The chunk offsets are handed over with the outcomes to place each piece's results on the
    // whole array's timeline.
    results = chunker.updateSeekOffsetsForResults(outcomes, chunks);
  } else {
    results = runTranscribeTask(audioArray, decodeOptions, callback,
                                segmentCallback ? segmentCallback : segmentDiscoveryCallback());
  }

  if (decodeOptions && decodeOptions->verbose) {
    Logging::info("Total Transcription Results: " + std::to_string(results.size()));
    for (size_t i = 0; i < results.size(); ++i) {
      Logging::debug("[Result " + std::to_string(i) + "]");
      results[i]->logSegments();
    }
  }
  return results;
}

std::unique_ptr<TranscribeTask> Telvari::setupTranscribeTask(
    const TranscriptionTimings& currentTimings, std::shared_ptr<morvane::Progress> progress,
    std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
    std::shared_ptr<FeatureExtracting> featureExtractor,
    std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
    std::shared_ptr<const WhisperTokenizer> tokenizer) {
  // The task gets its own references to the timings and components, so later changes on the
  // instance do not reach a running task.
  return std::make_unique<TranscribeTask>(currentTimings, std::move(progress),
                                          std::move(audioProcessor), std::move(audioEncoder),
                                          std::move(featureExtractor), std::move(segmentSeeker),
                                          std::move(textDecoder), std::move(tokenizer));
}

TranscriptionResults Telvari::runTranscribeTask(const std::vector<float>& audioArray,
                                                const std::optional<DecodingOptions>& decodeOptions,
                                                const TranscriptionCallback& callback,
                                                const SegmentDiscoveryCallback& segmentCallback) {
  // Models and tokenizer load on first use, so a direct transcribe on a fresh instance works
  // without an explicit load.
  loadModelsIfNeeded();
  const auto loadedTokenizer = tokenizer();
  if (!loadedTokenizer)
    throw WhisperError(WhisperError::Case::tokenizerUnavailable, "Tokenizer is unavailable");
  if (platform::isCancelled()) {
    // The progress is replaced before throwing, so a cancelled call leaves a fresh zero-unit
    // object for the next one.
    setProgress(std::make_shared<morvane::Progress>(0));
    throw platform::CancellationError();
  }

  auto child = std::make_shared<morvane::Progress>(0);
  const auto parent = progress();
  // Each task is one unit of the parent, and the total is raised to at least 1 so the child's
  // share is never zero.
  parent->setTotalUnitCount(std::max<int64_t>(parent->totalUnitCount(), 1));
  parent->addChild(child, 1);

  auto task =
      setupTranscribeTask(currentTimings(), child, audioProcessor(), audioEncoder(),
                          featureExtractor(), segmentSeeker(), textDecoder(), loadedTokenizer);
  task->setSegmentDiscoveryCallback(segmentCallback);
  std::shared_ptr<TranscriptionResult> result;
  try {
    result = task->run(audioArray, decodeOptions, callback);
  } catch (const platform::CancellationError&) {
    // Only cancellation resets the progress; other errors propagate with the parent as it stands.
    setProgress(std::make_shared<morvane::Progress>(0));
    throw;
  }
  if (decodeOptions && decodeOptions->verbose) result->logTimings();
  // The next call starts from an unfinished parent.
  if (parent->isFinished() && progress() == parent)
    setProgress(std::make_shared<morvane::Progress>(0));
  // The direct path always returns exactly one result.
  return {result};
}

}  // namespace telvari
