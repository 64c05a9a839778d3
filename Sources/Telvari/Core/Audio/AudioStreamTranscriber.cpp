/*
 * Runs live transcription as a loop on the thread that calls startStreamTranscription, while every
 * read and change of the state goes through one serial executor via onExecutor. Each start claims
 * a fresh recording number under recordingMutex_. Stops, the loop, the front end's start and the
 * buffer reports compare that number with currentRecording_ to learn whether their recording has
 * ended. Buffer and progress callbacks arrive on other threads and reach the transcriber only
 * through post and the Lifeline. Each pass transcribes the whole buffer from the last confirmed
 * end and keeps the newest requiredSegmentsForConfirmation_ segments unconfirmed.
 */
#include "Telvari/Core/Audio/AudioStreamTranscriber.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <span>

#include "MorvaneCore/Logging.h"
#include "Platform/Concurrency/Cancellation.h"
#include "Platform/Text/Graphemes.h"
#include "Telvari/Core/Audio/AudioProcessor.h"
#include "Telvari/Core/Text/TextUtilities.h"
#include "Telvari/Core/TranscribeTask.h"

namespace telvari {

using morvane::Logging;

namespace {

size_t characterCount(std::string_view text) {
  // The list holds both ends of the text, so its size minus one is the grapheme count, not a byte
  // count.
  return platform::text::graphemeBoundaries(text).size() - 1;
}

// Sleeps 100 ms; throws platform::CancellationError when the calling task is cancelled.
void nap() {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The predicate never holds, so the wait lasts the full 100 ms unless the task's stop token
  // wakes it early; the local mutex exists only because the wait needs one.
  wake.wait_for(lock, platform::currentStopToken(), std::chrono::milliseconds(100),
                [] { return false; });
  // After an early wake this throws; after a plain timeout it returns normally.
  platform::checkCancellation();
}

// Whether `run` stands in `segments` as one contiguous run.
bool containsRun(const std::vector<TranscriptionSegment>& segments,
                 const std::vector<TranscriptionSegment>& run) {
  // Segments are compared with ==; this keeps a run that a later pass reports again from being
  // appended twice.
  return std::search(segments.begin(), segments.end(), run.begin(), run.end()) != segments.end();
}

}  // namespace

// Negative confirmation counts are clamped to 0, and the transcribe task shares audioProcessor
// with this object.
AudioStreamTranscriber::AudioStreamTranscriber(
    std::shared_ptr<AudioEncoding> audioEncoder,
    std::shared_ptr<FeatureExtracting> featureExtractor,
    std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
    std::shared_ptr<const WhisperTokenizer> tokenizer,
    std::shared_ptr<AudioProcessing> audioProcessor, DecodingOptions decodingOptions,
    int64_t requiredSegmentsForConfirmation, float silenceThreshold, int64_t compressionCheckWindow,
    bool useVAD, StateChangeCallback stateChangeCallback)
    : lifeline_(std::make_shared<Lifeline>()),
      stateChangeCallback_(std::move(stateChangeCallback)),
      requiredSegmentsForConfirmation_(std::max<int64_t>(requiredSegmentsForConfirmation, 0)),
      useVAD_(useVAD),
      silenceThreshold_(silenceThreshold),
      compressionCheckWindow_(compressionCheckWindow),
      transcribeTask_(std::make_unique<TranscribeTask>(
          TranscriptionTimings{}, nullptr, audioProcessor, std::move(audioEncoder),
          std::move(featureExtractor), std::move(segmentSeeker), std::move(textDecoder),
          std::move(tokenizer))),
      audioProcessor_(std::move(audioProcessor)),
      decodingOptions_(std::move(decodingOptions)) {
  // post finds the transcriber only through this pointer, and the destructor clears it first.
  lifeline_->transcriber = this;
}

AudioStreamTranscriber::~AudioStreamTranscriber() {
  {
    std::lock_guard lock(lifeline_->mutex);
    // From here on post queues nothing new for this object.
    lifeline_->transcriber = nullptr;
  }
  alive_ = false;  // work queued before this point is dropped as the executor drains
}

void AudioStreamTranscriber::post(const std::weak_ptr<Lifeline>& lifeline,
                                  std::function<void(AudioStreamTranscriber&)> work) {
  // The lifeline mutex is held while queuing, so the destructor cannot clear the pointer between
  // the lookup and async. Work queued earlier is dropped by the alive_ check.
  auto alive = lifeline.lock();
  if (!alive) return;
  std::lock_guard lock(alive->mutex);
  AudioStreamTranscriber* transcriber = alive->transcriber;
  if (transcriber == nullptr) return;
  transcriber->executor_.async([transcriber, work = std::move(work)] {
    if (transcriber->alive_) work(*transcriber);
  });
}

AudioStreamTranscriber::State AudioStreamTranscriber::state() const {
  return onExecutor([this] { return state_; });
}

void AudioStreamTranscriber::setState(State state) {
  // Capturing by reference is fine because onExecutor runs the work before it returns; the whole
  // state is replaced in one report.
  onExecutor([&] { change([&](State& current) { current = std::move(state); }); });
}

void AudioStreamTranscriber::modifyState(const std::function<void(State&)>& changeState) {
  onExecutor([&] { change(changeState); });
}

void AudioStreamTranscriber::change(const std::function<void(State&)>& changeState) {
  // The old state is copied before the change so the callback receives both the old and the new
  // state.
  const State old = state_;
  changeState(state_);
  // A copy: the callback may itself change the state (stop the recording, say).
  if (stateChangeCallback_) stateChangeCallback_(old, State(state_));
}

void AudioStreamTranscriber::startStreamTranscription() {
  // This is only a quick exit; the claim below decides under the lock.
  if (state().isRecording) return;
  if (!AudioProcessor::requestRecordPermission()) {
    Logging::error("Microphone access was not granted.");
    return;
  }
  // A new recording starts its samples afresh, so the counters of an earlier one start over.
  enum class Claim { busy, waitForLoop, claimed };
  const auto thisThread = std::this_thread::get_id();
  uint64_t recording = 0;
  for (;;) {
    // The check and the isRecording change happen together on the executor, so two starts cannot
    // both claim.
    const Claim claim = onExecutor([&] {
      {
        std::lock_guard lock(recordingMutex_);
        if (state_.isRecording) return Claim::busy;  // another start got here first
        // A stopped recording whose pass is still running keeps loopRecording_ set, and this start
        // waits for it.
        if (loopRecording_ != 0) return Claim::waitForLoop;
        // Numbers start at 1, so 0 stays free to mean none.
        recording = currentRecording_ = loopRecording_ = ++lastRecording_;
        // A stop made on this thread during a pass uses this to avoid waiting for its own loop.
        loopThread_ = thisThread;
      }
      // confirmedSegments, bufferEnergy and currentFallbacks are kept from the earlier recording.
      change([](State& state) {
        state.isRecording = true;
        state.lastBufferSize = 0;
        state.lastConfirmedSegmentEndSeconds = 0;
        state.currentText.clear();
        state.unconfirmedSegments.clear();
        state.unconfirmedText.clear();
      });
      return Claim::claimed;
    });
    if (claim == Claim::busy) return;
    if (claim == Claim::claimed) break;
    // The wait happens off the executor, until the old loop's LoopEnd clears the slot; then the
    // claim is tried again.
    std::unique_lock lock(recordingMutex_);
    loopEnded_.wait(lock, [this] { return loopRecording_ == 0; });
  }
  // However this call ends, a stop waiting for this recording's loop and a start waiting to
  // claim are let go.
  struct LoopEnd {
    AudioStreamTranscriber& transcriber;
    uint64_t recording;
    ~LoopEnd() {
      std::lock_guard lock(transcriber.recordingMutex_);
      // The slot is cleared only while it still names this recording. notify_all wakes both the
      // waiting stops and the waiting starts.
      if (transcriber.loopRecording_ == recording) transcriber.loopRecording_ = 0;
      transcriber.loopEnded_.notify_all();
    }
  } loopEnd{*this, recording};

  std::exception_ptr startError;
  {
    // A stop that came first has nothing to stop yet; one that comes now waits for the front end
    // to have started, then stops it.
    std::lock_guard frontEnd(frontEndMutex_);
    // A stop made since the claim has already cleared currentRecording_, so the front end is never
    // started.
    if (!isCurrent(recording)) return;
    try {
      audioProcessor_->startRecordingLive(std::nullopt, [lifeline = std::weak_ptr(lifeline_),
                                                         recording](const std::vector<float>&) {
        // The weak lifeline keeps a buffer arriving after destruction from touching the
        // transcriber.
        post(lifeline, [recording](AudioStreamTranscriber& transcriber) {
          // Buffer reports of a stopped recording are dropped.
          if (!transcriber.isCurrent(recording)) return;
          transcriber.change([&](State& state) {
            state.bufferEnergy = transcriber.audioProcessor_->relativeEnergy();
          });
        });
      });
      // This is set only after a successful start, so a stop blocked on frontEndMutex_ knows which
      // recording's front end it is stopping.
      frontEndRecording_ = recording;
    } catch (...) {
      startError = std::current_exception();
    }
  }
  if (startError) {
    // This runs outside frontEndMutex_ because endRecording waits on the executor.
    endRecording(recording);
    std::rethrow_exception(startError);
  }
  if (!isCurrent(recording)) return;
  Logging::info("Realtime transcription has started");
  try {
    // Clearing isRecording through setState() ends the loop too.
    while (isCurrent(recording) && state().isRecording) transcribeCurrentBuffer();
  } catch (const std::exception& error) {
    Logging::error("Error: " + std::string(error.what()));
    // The front end stops and isRecording clears before the error propagates; LoopEnd then
    // releases any waiters.
    stopAfterFailure(recording);
    throw;
  } catch (...) {
    stopAfterFailure(recording);
    throw;
  }
}

bool AudioStreamTranscriber::isCurrent(uint64_t recording) const {
  std::lock_guard lock(recordingMutex_);
  return currentRecording_ == recording;
}

void AudioStreamTranscriber::endRecording(uint64_t recording) {
  onExecutor([&] {
    {
      std::lock_guard lock(recordingMutex_);
      // When a stop already cleared it, and perhaps a new recording has started, isRecording
      // belongs to someone else and is left alone.
      if (currentRecording_ != recording) return;
      currentRecording_ = 0;
    }
    change([](State& state) { state.isRecording = false; });
  });
}

void AudioStreamTranscriber::stopAfterFailure(uint64_t recording) {
  {
    // No other recording can have started the front end while this one's loop runs.
    std::lock_guard frontEnd(frontEndMutex_);
    // No recording check is needed here, because this recording's loop still holds loopRecording_.
    audioProcessor_->stopRecording();
    frontEndRecording_ = 0;
  }
  endRecording(recording);
}

void AudioStreamTranscriber::stopStreamTranscription() {
  uint64_t stoppedLoop = 0;
  onExecutor([&] {
    {
      std::lock_guard lock(recordingMutex_);
      // Every recording becomes non-current, including one claimed but not yet started;
      // stoppedLoop records which loop to wait for.
      currentRecording_ = 0;
      stoppedLoop = loopRecording_;
    }
    change([](State& state) { state.isRecording = false; });
  });
  {
    std::lock_guard frontEnd(frontEndMutex_);
    // A recording started since this stop began keeps its front end.
    if (frontEndRecording_ == 0 || !isCurrent(frontEndRecording_)) {
      audioProcessor_->stopRecording();
      frontEndRecording_ = 0;
    }
  }
  Logging::info("Realtime transcription has ended");
  // On the executor, waiting would block the work the loop needs to finish its pass.
  if (stoppedLoop == 0 || executor_.isCurrent()) return;
  std::unique_lock lock(recordingMutex_);
  // On the loop's own thread the wait could never end; the loop sees the stop and exits after this
  // step.
  if (loopRecording_ == stoppedLoop && loopThread_ == std::this_thread::get_id()) return;
  loopEnded_.wait(lock, [&] { return loopRecording_ != stoppedLoop; });
}

void AudioStreamTranscriber::showWaiting() {
  // The placeholder appears only when nothing is shown, so recognised text stays on screen during
  // silence.
  if (state_.currentText.empty())
    change([](State& state) { state.currentText = std::string(waitingForSpeech); });
}

void AudioStreamTranscriber::transcribeCurrentBuffer() {
  const std::vector<float> samples = audioProcessor_->audioSamples();
  const int64_t lastBufferSize = onExecutor([this] { return state_.lastBufferSize; });
  // This is negative if the buffer shrank, which also leads to a nap.
  const int64_t newSamples = int64_t(samples.size()) - lastBufferSize;
  // At 16 kHz, 24,000 new samples give 1.5 s and a pass, while 16,000 give exactly 1.0 s and a
  // nap, since the test is strict.
  const float newSeconds = float(newSamples) / 16000.0f;
  if (!(newSeconds > 1.0f)) {
    onExecutor([this] { showWaiting(); });
    nap();
    return;
  }
  if (useVAD_ && !AudioProcessor::isVoiceDetected(audioProcessor_->relativeEnergy(), newSeconds,
                                                  silenceThreshold_)) {
    Logging::debug("No voice detected, skipping transcribe");
    onExecutor([this] { showWaiting(); });
    nap();
    return;
  }
  // This is recorded before the pass, so audio that arrives during the pass counts toward the next
  // step.
  onExecutor(
      [&] { change([&](State& state) { state.lastBufferSize = int64_t(samples.size()); }); });
  const auto result = transcribeAudioSamples(samples);
  onExecutor([&] {
    change([](State& state) { state.currentText.clear(); });
    change([](State& state) { state.unconfirmedText.clear(); });
    const auto segments = result->segments();
    const auto required = static_cast<size_t>(requiredSegmentsForConfirmation_);
    // With required = 2 and 5 segments, the first 3 are confirmed and the last 2 stay unconfirmed;
    // with required = 0, all are confirmed.
    if (segments.size() > required) {
      const auto split = segments.end() - ptrdiff_t(required);
      const std::vector<TranscriptionSegment> toConfirm(segments.begin(), split);
      const std::vector<TranscriptionSegment> remaining(split, segments.end());
      // Confirmation only moves forward, so the clip point for the next pass never moves back.
      if (toConfirm.back().end > state_.lastConfirmedSegmentEndSeconds) {
        change([&](State& state) { state.lastConfirmedSegmentEndSeconds = toConfirm.back().end; });
        if (!containsRun(state_.confirmedSegments, toConfirm)) {
          change([&](State& state) {
            state.confirmedSegments.insert(state.confirmedSegments.end(), toConfirm.begin(),
                                           toConfirm.end());
          });
        }
      }
      // Unconfirmed segments are replaced even when nothing new was confirmed.
      change([&](State& state) { state.unconfirmedSegments = remaining; });
    } else {
      change([&](State& state) { state.unconfirmedSegments = segments; });
    }
  });
}

std::shared_ptr<TranscriptionResult> AudioStreamTranscriber::transcribeAudioSamples(
    const std::vector<float>& samples) {
  DecodingOptions options = decodingOptions_;
  // Decoding starts at the end of the last confirmed segment, for example 12.4 s, and not at the
  // buffer's start.
  options.clipTimestamps = {onExecutor([this] { return state_.lastConfirmedSegmentEndSeconds; })};
  const int64_t window = compressionCheckWindow_;
  return transcribeTask_->run(samples, options,
                              [lifeline = std::weak_ptr(lifeline_), options,
                               window](const TranscriptionProgress& progress) {
                                post(lifeline, [progress](AudioStreamTranscriber& transcriber) {
                                  transcriber.onProgressCallback(progress);
                                });
                                // The returned value decides whether the current window stops
                                // early.
                                return shouldStopEarly(progress, options, window);
                              });
}

std::optional<bool> AudioStreamTranscriber::shouldStopEarly(const TranscriptionProgress& progress,
                                                            const DecodingOptions& options,
                                                            int64_t compressionCheckWindow) {
  // Without a threshold there is nothing to compare the ratio with.
  if (options.compressionRatioThreshold && compressionCheckWindow > 0 &&
      int64_t(progress.tokens.size()) > compressionCheckWindow) {
    const std::span<const int64_t> tokens(progress.tokens);
    const float ratio =
        TextUtilities::compressionRatio(tokens.last(static_cast<size_t>(compressionCheckWindow)));
    // A ratio above the threshold stops the window.
    if (ratio > *options.compressionRatioThreshold) return false;
  }
  // The log-probability test runs only when both values are present.
  if (progress.avgLogprob && options.logProbThreshold &&
      *progress.avgLogprob < *options.logProbThreshold)
    return false;
  return std::nullopt;
}

void AudioStreamTranscriber::onProgressCallback(const TranscriptionProgress& progress) {
  onExecutor([&] {
    const auto fallbacks = static_cast<int64_t>(progress.timings.totalDecodingFallbacks);
    // Shorter text with unchanged fallbacks means a new window has begun, so the finished window's
    // text is saved. Changed fallbacks mean a retry of the same window, so nothing is saved.
    if (characterCount(progress.text) < characterCount(state_.currentText)) {
      if (fallbacks == state_.currentFallbacks) {
        // A new window has begun; the placeholder is no recognised text.
        if (state_.currentText != waitingForSpeech) {
          change([&](State& state) { state.unconfirmedText.push_back(state.currentText); });
        }
      } else {
        Logging::info("Fallback occured: " + std::to_string(fallbacks));
      }
    }
    // The text and the fallback count are two separate reports.
    change([&](State& state) { state.currentText = progress.text; });
    change([&](State& state) { state.currentFallbacks = fallbacks; });
  });
}

}  // namespace telvari
