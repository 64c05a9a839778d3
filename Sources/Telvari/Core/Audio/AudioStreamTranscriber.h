// Live microphone transcription: records through an audio front end and, whenever more than a
// second of new audio has arrived, transcribes the recording again from the end of the last
// confirmed segment. The newest segments stay unconfirmed and are replaced by every pass; older
// ones are confirmed and never change again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/Concurrency/SerialExecutor.h"
#include "Telvari/Core/Audio/AudioProcessing.h"
#include "Telvari/Core/AudioEncoding.h"
#include "Telvari/Core/DecodingOptions.h"
#include "Telvari/Core/FeatureExtracting.h"
#include "Telvari/Core/Text/SegmentSeeking.h"
#include "Telvari/Core/TextDecoding.h"
#include "Telvari/Core/TranscriptionProgress.h"
#include "Telvari/Core/TranscriptionResult.h"
#include "Telvari/Core/TranscriptionSegment.h"

namespace telvari {

class TranscribeTask;
class WhisperTokenizer;

// All state lives on one serial executor; recording and progress reports reach it through queued
// work that a destroyed transcriber ignores. Operations may be called from any thread. Destroy it
// only after startStreamTranscription() has returned, and never from its own state callback.
class AudioStreamTranscriber {
 public:
  struct State {
    // The transcription loop runs while this is true.
    bool isRecording = false;
    // Decoding fallbacks of the latest progress report.
    int64_t currentFallbacks = 0;
    // Recorded samples at the start of the last pass.
    int64_t lastBufferSize = 0;
    // End of the newest confirmed segment, seconds; the next pass starts there.
    float lastConfirmedSegmentEndSeconds = 0;
    // The front end's relative energy per recorded buffer.
    std::vector<float> bufferEnergy = {};
    // Text of the decoding in progress, or the waiting placeholder.
    std::string currentText = {};
    std::vector<TranscriptionSegment> confirmedSegments = {};
    std::vector<TranscriptionSegment> unconfirmedSegments = {};
    // Texts of the windows already finished within the current pass.
    std::vector<std::string> unconfirmedText = {};
  };
  // Told every change of the state, on the executor, as it happens.
  using StateChangeCallback = std::function<void(const State& oldState, const State& newState)>;

  static constexpr std::string_view waitingForSpeech = "Waiting for speech...";

  // requiredSegmentsForConfirmation: how many of the newest segments stay unconfirmed (negative
  // counts as 0); compressionCheckWindow: how many of the newest tokens the early-stop test
  // measures.
  AudioStreamTranscriber(std::shared_ptr<AudioEncoding> audioEncoder,
                         std::shared_ptr<FeatureExtracting> featureExtractor,
                         std::shared_ptr<SegmentSeeking> segmentSeeker,
                         std::shared_ptr<TextDecoding> textDecoder,
                         std::shared_ptr<const WhisperTokenizer> tokenizer,
                         std::shared_ptr<AudioProcessing> audioProcessor,
                         DecodingOptions decodingOptions, int64_t requiredSegmentsForConfirmation,
                         float silenceThreshold, int64_t compressionCheckWindow, bool useVAD,
                         StateChangeCallback stateChangeCallback);
  virtual ~AudioStreamTranscriber();
  AudioStreamTranscriber(const AudioStreamTranscriber&) = delete;
  AudioStreamTranscriber& operator=(const AudioStreamTranscriber&) = delete;

  virtual State state() const;
  // One state report.
  virtual void setState(State state);
  // Changes the state in place: one state report.
  virtual void modifyState(const std::function<void(State&)>& change);

  // Records from the default input and transcribes until stopStreamTranscription(); returns at
  // once when already recording, and without an error when no sound server answers. A recording
  // stopped from a state report whose pass still runs is waited for first. A recording start
  // error, or the error of a pass (cancellation of the calling task included), stops the
  // recording, clears isRecording and is rethrown.
  virtual void startStreamTranscription();
  // Stops the front end and waits for the pass in progress, so that once it returns no pass of
  // the recording runs or starts. Called from a state report (or a pass), it cannot wait: the loop
  // then ends after that pass, and a new start waits for it.
  virtual void stopStreamTranscription();

  // false (stop this window) when the newest compressionCheckWindow tokens compress better than
  // the options' threshold or the average log-probability is below its threshold; else absent.
  static std::optional<bool> shouldStopEarly(const TranscriptionProgress& progress,
                                             const DecodingOptions& options,
                                             int64_t compressionCheckWindow);

 protected:
  virtual void onProgressCallback(const TranscriptionProgress& progress);
  // One step of the loop: a pass when more than a second of new audio (with voice, under VAD)
  // has arrived, else a nap of 100 ms.
  virtual void transcribeCurrentBuffer();
  virtual std::shared_ptr<TranscriptionResult> transcribeAudioSamples(
      const std::vector<float>& samples);

  const std::shared_ptr<AudioProcessing>& audioProcessor() const { return audioProcessor_; }

 private:
  // Lets callbacks on other threads reach the transcriber only while it exists.
  struct Lifeline {
    std::mutex mutex;
    AudioStreamTranscriber* transcriber = nullptr;
  };
  // Queues `work` on the transcriber's executor, if it still exists.
  static void post(const std::weak_ptr<Lifeline>& lifeline,
                   std::function<void(AudioStreamTranscriber&)> work);

  template <class F>
  auto onExecutor(F&& work) const {
    return executor_.isCurrent() ? work() : executor_.sync(std::forward<F>(work));
  }
  // Executor only.
  void change(const std::function<void(State&)>& change);
  void showWaiting();
  // Whether `recording` has not been stopped.
  bool isCurrent(uint64_t recording) const;
  // Clears isRecording, unless the recording was stopped already.
  void endRecording(uint64_t recording);
  // Ends a failed recording.
  void stopAfterFailure(uint64_t recording);

  std::shared_ptr<Lifeline> lifeline_;
  std::atomic<bool> alive_ = true;
  // Each start numbers its recording; a stop makes none current, so the loop, the front end's
  // start and the buffer reports of a stopped recording all see that it ended. Neither mutex is
  // held while waiting for the executor; recordingMutex_ may be taken inside frontEndMutex_.
  mutable std::mutex recordingMutex_;
  std::condition_variable loopEnded_;
  uint64_t lastRecording_ = 0;
  uint64_t currentRecording_ = 0;  // 0: none
  uint64_t loopRecording_ = 0;     // the recording whose loop runs; 0: none
  std::thread::id loopThread_;
  // Starts and stops of the front end, one at a time.
  std::mutex frontEndMutex_;
  uint64_t frontEndRecording_ = 0;  // the recording that started the front end; 0: none
  State state_;
  StateChangeCallback stateChangeCallback_;
  int64_t requiredSegmentsForConfirmation_;
  bool useVAD_;
  float silenceThreshold_;
  int64_t compressionCheckWindow_;
  std::unique_ptr<TranscribeTask> transcribeTask_;
  std::shared_ptr<AudioProcessing> audioProcessor_;
  DecodingOptions decodingOptions_;
  // Declared last: destroyed first, so queued work finds the other fields still in place.
  mutable platform::SerialExecutor executor_;
};

}  // namespace telvari
