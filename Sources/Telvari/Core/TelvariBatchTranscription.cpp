// Several arrays or files at once, and one file: all end in the transcription of one array.
#include <algorithm>

#include "MorvaneCore/ArrayExtensions.h"
#include "MorvaneCore/Logging.h"
#include "MorvaneCore/NumberText.h"
#include "MorvaneCore/WeakSendableWrapper.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Telvari/Core/Audio/AudioChunker.h"
#include "Telvari/Core/Audio/AudioProcessor.h"
#include "Telvari/Core/Telvari.h"
#include "Telvari/Utilities/AbsoluteTime.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {

using morvane::Logging;

namespace {

// Wraps a message as a transcriptionFailed WhisperError inside an exception_ptr, the form in which
// a failed outcome slot is stored.
std::exception_ptr failure(const std::string& message) {
  return std::make_exception_ptr(WhisperError(WhisperError::Case::transcriptionFailed, message));
}

// Moves the segments of a piece of `samples` samples onto the time line of the recording it was
// cut from, as its results are moved once it is done.
SegmentDiscoveryCallback shiftedBy(int64_t seekOffset, size_t samples,
                                   SegmentDiscoveryCallback callback) {
  // With no callback there is nothing to shift, so null is passed on and that array is transcribed
  // without a segment callback.
  if (!callback) return nullptr;
  return [seekOffset, samples,
          callback = std::move(callback)](const std::vector<TranscriptionSegment>& segments) {
    // The incoming segments are const, so a copy is adjusted and handed on.
    auto shifted = segments;
    // Clamping uses the piece's own length (48000 samples gives 3.0 s), so it has to run before
    // the shift. Times still count from the start of the piece at that point.
    clampSegments(shifted, static_cast<float>(samples) / 16000.0f);
    // The offset moves segments both in samples and in seconds. For example, seekOffset 32000 adds
    // 2.0 s, so a segment at 1.0 s in the piece lands at 3.0 s in the recording.
    shiftSegments(shifted, seekOffset, static_cast<float>(seekOffset) / 16000.0f);
    callback(shifted);
  };
}

}  // namespace

// Each array is transcribed with its own options, in sequential batches of concurrent tasks. There
// is one outcome per array, and each array's outcome is stored at its own index within its batch.
std::vector<TranscriptionResultsOutcome> Telvari::transcribeWithOptions(
    const std::vector<std::vector<float>>& audioArrays,
    const std::vector<std::optional<DecodingOptions>>& decodeOptionsArray,
    const std::optional<std::vector<int64_t>>& seekOffsets, const TranscriptionCallback& callback) {
  // A size mismatch returns a single failure outcome, not one per array, so callers cannot match
  // outcomes to arrays in that case.
  if (decodeOptionsArray.size() != audioArrays.size()) {
    return {failure("The number of audio arrays and decoding options must be balanced.")};
  }
  if (seekOffsets && seekOffsets->size() != audioArrays.size()) {
    return {failure("The number of audio arrays and seek offset indexes must be balanced.")};
  }

  // A negative count runs everything in one batch, as 0 does, so that every array gets its outcome.
  int64_t workerCount = 0;
  // The largest concurrentWorkerCount among the present options sets the batch size for every
  // array. Absent options count as 0.
  for (const auto& options : decodeOptionsArray)
    workerCount = std::max(workerCount, options ? options->concurrentWorkerCount : 0);
  // Positions are indices into the inputs. Each task uses its position to find its array, options
  // and offset, and to set windowId.
  std::vector<size_t> positions(audioArrays.size());
  for (size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  // When the input is empty or the count is not positive, a single batch holds every position.
  const auto batches = !positions.empty() && workerCount > 0
                           ? morvane::batched(positions, workerCount)
                           : std::vector<std::vector<size_t>>{positions};

  // Tasks hold only a weak reference, so they do not keep the engine alive. If the engine is gone
  // when a task runs, that slot gets a failure.
  const morvane::WeakSendableWrapper<Telvari> weakSelf(shared_from_this());
  std::vector<TranscriptionResultsOutcome> outcomes;
  outcomes.reserve(audioArrays.size());
  // Batches run one after another, so no more tasks run at once than a batch holds. Each batch's
  // outcomes are appended after the previous batch's.
  for (const auto& batch : batches) {
    // The vector is sized up front so each task can assign its own index without the vector ever
    // resizing while tasks run.
    std::vector<TranscriptionResultsOutcome> batchOutcomes(batch.size());
    platform::TaskGroup group;
    for (size_t index = 0; index < batch.size(); ++index) {
      const size_t position = batch[index];
      const SegmentDiscoveryCallback segmentCallback =
          seekOffsets ? shiftedBy((*seekOffsets)[position], audioArrays[position].size(),
                                  segmentDiscoveryCallback())
                      : segmentDiscoveryCallback();
      // Progress reports are tagged with the array's position in windowId, so a caller can tell
      // which array spoke. With no callback the result is nullopt.
      TranscriptionCallback progressCallback =
          [callback, position](const TranscriptionProgress& progress) -> std::optional<bool> {
        if (!callback) return std::nullopt;
        TranscriptionProgress copy = progress;
        copy.windowId = static_cast<int64_t>(position);
        return callback(copy);
      };
      // Each child writes only its own slot.
      group.addTask([&, weakSelf, index, position, segmentCallback, progressCallback] {
        const auto self = weakSelf.value();
        if (!self) {
          batchOutcomes[index] = failure("Telvari instance was deallocated");
          return;
        }
        try {
          batchOutcomes[index] =
              self->transcribe(audioArrays[position], decodeOptionsArray[position],
                               progressCallback, segmentCallback);
        } catch (...) {
          batchOutcomes[index] = std::current_exception();
        }
      });
    }
    // The wait has to come before batchOutcomes is moved from and destroyed, since the running
    // tasks write into it.
    group.waitForAll();
    std::move(batchOutcomes.begin(), batchOutcomes.end(), std::back_inserter(outcomes));
  }
  return outcomes;
}

std::vector<TranscriptionResultsOutcome> Telvari::transcribeWithResults(
    const std::vector<std::vector<float>>& audioArrays,
    const std::optional<DecodingOptions>& decodeOptions, const TranscriptionCallback& callback) {
  // Every array gets the same options and no seek offsets.
  return transcribeWithOptions(
      audioArrays, std::vector<std::optional<DecodingOptions>>(audioArrays.size(), decodeOptions),
      std::nullopt, callback);
}

std::vector<std::optional<TranscriptionResults>> Telvari::transcribe(
    const std::vector<std::vector<float>>& audioArrays,
    const std::optional<DecodingOptions>& decodeOptions, const TranscriptionCallback& callback) {
  return toOptionalArrays(transcribeWithResults(audioArrays, decodeOptions, callback));
}

std::vector<TranscriptionResultsOutcome> Telvari::transcribeWithResults(
    const std::vector<std::string>& audioPaths, const std::optional<DecodingOptions>& decodeOptions,
    const TranscriptionCallback& callback) {
  // The state callback is read once and reports convertingAudio, then transcribing, then finished.
  const auto stateCallback = transcriptionStateCallback();
  if (stateCallback) stateCallback(TranscriptionState::convertingAudio);
  const double start = absoluteTimeNow();
  // There is one load outcome per path. Only successful sample arrays go on to transcription, so
  // array indices drift from path indices after the first failed load.
  const auto loaded = AudioProcessor::loadAudio(audioPaths, audioInputConfig().channelMode);
  std::vector<std::vector<float>> arrays;
  for (const auto& outcome : loaded) {
    if (const auto* samples = std::get_if<std::vector<float>>(&outcome)) arrays.push_back(*samples);
  }
  const double elapsed = absoluteTimeNow() - start;
  // The recorded time covers loading all files together, not each file.
  updateTimings([&](TranscriptionTimings& timings) { timings.audioLoading = elapsed; });
  Logging::debug("Total Audio Loading and Converting Time: " +
                 morvane::NumberText::describe(elapsed));

  if (stateCallback) stateCallback(TranscriptionState::transcribing);
  const auto transcribed = transcribeWithResults(arrays, decodeOptions, callback);
  std::vector<TranscriptionResultsOutcome> merged;
  size_t next = 0;
  // The loop walks paths in order. A failed load keeps its error, and a loaded path takes the next
  // transcription outcome. For example, paths A ok, B failed, C ok give arrays [A, C] and merged
  // [A result, B error, C result].
  for (const auto& outcome : loaded) {
    if (const auto* error = std::get_if<std::exception_ptr>(&outcome)) {
      merged.emplace_back(*error);
    } else if (next < transcribed.size()) {
      merged.push_back(transcribed[next++]);
    }
  }
  if (stateCallback) stateCallback(TranscriptionState::finished);
  return merged;
}

std::vector<std::optional<TranscriptionResults>> Telvari::transcribe(
    const std::vector<std::string>& audioPaths, const std::optional<DecodingOptions>& decodeOptions,
    const TranscriptionCallback& callback) {
  return toOptionalArrays(transcribeWithResults(audioPaths, decodeOptions, callback));
}

TranscriptionResults Telvari::transcribe(const std::string& audioPath,
                                         const std::optional<DecodingOptions>& decodeOptions,
                                         const TranscriptionCallback& callback) {
  const auto stateCallback = transcriptionStateCallback();
  if (stateCallback) stateCallback(TranscriptionState::convertingAudio);
  const double start = absoluteTimeNow();
  std::vector<float> samples;
  std::exception_ptr loadError;
  try {
    samples = AudioProcessor::loadAudioAsFloatArray(audioPath, audioInputConfig().channelMode,
                                                    /*startTime=*/0.0);
  } catch (const WhisperError&) {
    loadError = std::current_exception();
  } catch (const std::exception& error) {
    // Whatever the decoder says about a file it cannot read, the caller is told the one way.
    loadError = std::make_exception_ptr(
        WhisperError(WhisperError::Case::loadAudioFailed,
                     "Failed to load audio file " + audioPath + ": " + error.what()));
  }
  const double elapsed = absoluteTimeNow() - start;
  updateTimings([&](TranscriptionTimings& timings) { timings.audioLoading = elapsed; });
  Logging::debug("Audio loading and convert time: " + morvane::NumberText::describe(elapsed));
  Logging::logCurrentMemoryUsage("Audio Loading and Convert");
  // The load error is rethrown only after the timing and memory are logged, so failed loads still
  // leave their loading time.
  if (loadError) std::rethrow_exception(loadError);

  if (stateCallback) stateCallback(TranscriptionState::transcribing);
  try {
    // A single file gets no segment callback.
    auto results = transcribe(samples, decodeOptions, callback, nullptr);
    if (stateCallback) stateCallback(TranscriptionState::finished);
    return results;
  } catch (...) {
    // finished is reported on failure too, then the exception goes on to the caller.
    if (stateCallback) stateCallback(TranscriptionState::finished);
    throw;
  }
}

}  // namespace telvari
