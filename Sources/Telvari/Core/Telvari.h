// The speech engine's one entry class: it owns the audio front end, the text decoder, the segment
// seeker and the tokenizer of one model folder, fetches and loads the models, and transcribes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "MorvaneCore/Hub/Progress.h"
#include "MorvaneCore/ModelState.h"
#include "Telvari/Core/Audio/AudioInputConfig.h"
#include "Telvari/Core/Audio/AudioProcessing.h"
#include "Telvari/Core/Audio/VoiceActivityDetector.h"
#include "Telvari/Core/AudioEncoding.h"
#include "Telvari/Core/DecodingOptions.h"
#include "Telvari/Core/FeatureExtracting.h"
#include "Telvari/Core/ModelComputeOptions.h"
#include "Telvari/Core/ModelSupport.h"
#include "Telvari/Core/ModelVariant.h"
#include "Telvari/Core/TelvariConfig.h"
#include "Telvari/Core/Text/SegmentSeeking.h"
#include "Telvari/Core/TextDecoding.h"
#include "Telvari/Core/TranscriptionProgress.h"
#include "Telvari/Core/TranscriptionResult.h"
#include "Telvari/Core/TranscriptionSegment.h"
#include "Telvari/Core/TranscriptionTimings.h"

namespace telvari {

class WhisperTokenizer;
class TranscribeTask;

// Told every assignment of the model state, with the state before (absent: none) and after.
using ModelStateCallback =
    std::function<void(std::optional<morvane::ModelState> oldState, morvane::ModelState newState)>;
using TranscriptionStateCallback = std::function<void(TranscriptionState state)>;
// Told a download's overall progress, from any thread.
using DownloadProgressCallback = std::function<void(const morvane::Progress& progress)>;

// The language detected in a window of audio, with the probability of every candidate code.
struct LanguageDetection {
  std::string language;
  std::map<std::string, float> langProbs;
};

// Build it with create(): construction runs the virtual set-up, prewarm and load operations, so a
// subclass's overrides take part, and the batch operations hold the facade weakly, so it must be
// owned by a std::shared_ptr. Operations may run from several threads at once (concurrent
// transcriptions share one facade): fields are guarded, and loading is serialised so that callers
// who find the models unloaded wait for one load instead of loading again. The callbacks may be
// called from any thread.
class Telvari : public std::enable_shared_from_this<Telvari> {
 public:
  static constexpr int sampleRate = 16000;
  static constexpr int hopLength = 160;
  static constexpr float secondsPerTimeToken = 0.02f;

  // Makes a Facade (Telvari or a subclass constructible from the configuration and `args`), then
  // runs setUp(config). Throws what set-up, prewarming or loading throw; nothing is kept then.
  template <class Facade = Telvari, class... Args>
  static std::shared_ptr<Facade> create(const TelvariConfig& config, Args&&... args) {
    auto facade = std::make_shared<Facade>(config, std::forward<Args>(args)...);
    facade->setUp(config);
    return facade;
  }

  // First phase only: fills the components from the configuration (or the defaults) and sets the
  // shared log level. Use create().
  explicit Telvari(const TelvariConfig& config);
  // Stops the audio processor's recording.
  virtual ~Telvari();
  Telvari(const Telvari&) = delete;
  Telvari& operator=(const Telvari&) = delete;

  // The machine's hardware model identifier, computed once.
  static std::string deviceName();
  // Replaces deviceName() for this process (tests); absent restores the machine's identifier.
  static void overrideDeviceName(std::optional<std::string> name);

  // --- Fields (every read returns a copy, every write is guarded) ---
  virtual ModelVariant modelVariant() const;
  virtual void setModelVariant(ModelVariant variant);
  virtual morvane::ModelState modelState() const;
  // Stores the state, then tells modelStateCallback (also when the state did not change).
  virtual void setModelState(morvane::ModelState state);
  virtual ModelComputeOptions modelCompute() const;
  virtual void setModelCompute(ModelComputeOptions options);
  virtual AudioInputConfig audioInputConfig() const;
  virtual void setAudioInputConfig(AudioInputConfig config);
  virtual std::shared_ptr<const WhisperTokenizer> tokenizer() const;
  // The text decoder is given the same tokenizer.
  virtual void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer);
  virtual std::shared_ptr<AudioProcessing> audioProcessor() const;
  virtual void setAudioProcessor(std::shared_ptr<AudioProcessing> processor);
  virtual std::shared_ptr<FeatureExtracting> featureExtractor() const;
  virtual void setFeatureExtractor(std::shared_ptr<FeatureExtracting> extractor);
  virtual std::shared_ptr<AudioEncoding> audioEncoder() const;
  virtual void setAudioEncoder(std::shared_ptr<AudioEncoding> encoder);
  virtual std::shared_ptr<TextDecoding> textDecoder() const;
  virtual void setTextDecoder(std::shared_ptr<TextDecoding> decoder);
  virtual std::shared_ptr<SegmentSeeking> segmentSeeker() const;
  virtual void setSegmentSeeker(std::shared_ptr<SegmentSeeking> seeker);
  virtual std::shared_ptr<const VoiceActivityDetector> voiceActivityDetector() const;
  virtual void setVoiceActivityDetector(std::shared_ptr<const VoiceActivityDetector> detector);
  virtual TranscriptionTimings currentTimings() const;
  virtual void setCurrentTimings(TranscriptionTimings timings);
  // Parent of every transcription's progress; replaced by a fresh one once finished or cancelled.
  virtual std::shared_ptr<morvane::Progress> progress() const;
  virtual void setProgress(std::shared_ptr<morvane::Progress> progress);
  virtual std::optional<std::filesystem::path> modelFolder() const;
  virtual void setModelFolder(std::optional<std::filesystem::path> folder);
  // Download base of the tokenizer files.
  virtual std::optional<std::filesystem::path> tokenizerFolder() const;
  virtual void setTokenizerFolder(std::optional<std::filesystem::path> folder);
  virtual bool useBackgroundDownloadSession() const;
  virtual void setUseBackgroundDownloadSession(bool use);
  virtual SegmentDiscoveryCallback segmentDiscoveryCallback() const;
  virtual void setSegmentDiscoveryCallback(SegmentDiscoveryCallback callback);
  virtual ModelStateCallback modelStateCallback() const;
  virtual void setModelStateCallback(ModelStateCallback callback);
  virtual TranscriptionStateCallback transcriptionStateCallback() const;
  virtual void setTranscriptionStateCallback(TranscriptionStateCallback callback);

  // --- Construction and model set-up ---
  // Second phase of construction: model set-up, then prewarming and loading as configured.
  virtual void setUp(const TelvariConfig& config);
  // Adopts modelFolder when given; else, when download is allowed, downloads `model` (absent: the
  // device's default in the repository's model-support table) from modelRepo (absent:
  // "dereridide/telvari-coreml"). Throws WhisperError(modelsUnavailable) when the download fails.
  virtual void setupModels(const std::optional<std::string>& model,
                           const std::optional<std::filesystem::path>& downloadBase,
                           const std::optional<std::string>& modelRepo,
                           const std::optional<std::string>& modelToken,
                           const std::optional<std::string>& modelFolder, bool download,
                           const std::string& remoteConfigName, const std::string& endpoint);

  // --- Loading ---
  virtual void prewarmModels();
  // Loads the three models of modelFolder (and, unless prewarming, the tokenizer). Throws
  // WhisperError(modelsUnavailable) without a folder or a model file, and passes the runtime's
  // and the tokenizer loader's errors on; a failed pass leaves the state loading or prewarming.
  virtual void loadModels(bool prewarmMode = false);
  virtual void loadTokenizerIfNeeded();
  virtual void unloadModels();
  // Stops recording and starts a fresh timing record.
  virtual void clearState();
  // Every line of the shared logger goes to `callback` instead (null: back to the default sink).
  virtual void loggingCallback(std::function<void(const std::string& line)> callback);

  // --- Language detection ---
  // Judged on the first 30 s of the file, channels summed.
  virtual LanguageDetection detectLanguage(const std::string& audioPath);
  // Judged on the first window of the samples.
  virtual LanguageDetection detectLangauge(const std::vector<float>& audioArray);

  // --- Transcription ---
  // Results of each path, or nothing for a path that failed.
  virtual std::vector<std::optional<TranscriptionResults>> transcribe(
      const std::vector<std::string>& audioPaths,
      const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
      const TranscriptionCallback& callback = nullptr);
  virtual std::vector<TranscriptionResultsOutcome> transcribeWithResults(
      const std::vector<std::string>& audioPaths,
      const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
      const TranscriptionCallback& callback = nullptr);
  virtual std::vector<std::optional<TranscriptionResults>> transcribe(
      const std::vector<std::vector<float>>& audioArrays,
      const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
      const TranscriptionCallback& callback = nullptr);
  virtual std::vector<TranscriptionResultsOutcome> transcribeWithResults(
      const std::vector<std::vector<float>>& audioArrays,
      const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
      const TranscriptionCallback& callback = nullptr);
  // One outcome per array in input order, arrays run concurrently in batches of the largest
  // concurrentWorkerCount; seekOffsets (when given) move the segments told to
  // segmentDiscoveryCallback onto a longer recording's time line.
  virtual std::vector<TranscriptionResultsOutcome> transcribeWithOptions(
      const std::vector<std::vector<float>>& audioArrays,
      const std::vector<std::optional<DecodingOptions>>& decodeOptionsArray,
      const std::optional<std::vector<int64_t>>& seekOffsets = std::nullopt,
      const TranscriptionCallback& callback = nullptr);
  // Throws WhisperError(loadAudioFailed) when the file cannot be read.
  virtual TranscriptionResults transcribe(
      const std::string& audioPath,
      const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
      const TranscriptionCallback& callback = nullptr);
  // 16 kHz mono samples. Audio longer than one window with chunkingStrategy vad is cut at
  // silences and its pieces transcribed concurrently: one result per piece, on the whole array's
  // time line.
  virtual TranscriptionResults transcribe(
      const std::vector<float>& audioArray,
      const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
      const TranscriptionCallback& callback = nullptr,
      const SegmentDiscoveryCallback& segmentCallback = nullptr);
  virtual std::unique_ptr<TranscribeTask> setupTranscribeTask(
      const TranscriptionTimings& currentTimings, std::shared_ptr<morvane::Progress> progress,
      std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
      std::shared_ptr<FeatureExtracting> featureExtractor,
      std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
      std::shared_ptr<const WhisperTokenizer> tokenizer);
  // Loads the models when they are not loaded, then runs one transcribe task over the samples.
  virtual TranscriptionResults runTranscribeTask(
      const std::vector<float>& audioArray, const std::optional<DecodingOptions>& decodeOptions,
      const TranscriptionCallback& callback, const SegmentDiscoveryCallback& segmentCallback);

  // --- Model catalogue (no instance needed) ---
  // This machine's entry of the built-in model-support table.
  static ModelSupport recommendedModels();
  // This machine's entry of the repository's table, or of the built-in one. Never throws.
  static ModelSupport recommendedRemoteModels(
      const std::string& from, const std::optional<std::filesystem::path>& downloadBase,
      const std::optional<std::string>& token, const std::string& remoteConfigName,
      const std::string& endpoint);
  // The repository's model-support table; every failure is logged and answered with the built-in
  // table.
  static ModelSupportConfig fetchModelSupportConfig(
      const std::string& from, const std::optional<std::filesystem::path>& downloadBase,
      const std::optional<std::string>& token, const std::string& remoteConfigName,
      const std::string& endpoint);
  // The machine's supported models that match any of the globs, each once, in model order.
  static std::vector<std::string> fetchAvailableModels(
      const std::string& from, const std::vector<std::string>& matching,
      const std::optional<std::filesystem::path>& downloadBase,
      const std::optional<std::string>& token, const std::string& remoteConfigName,
      const std::string& endpoint);

  // --- Model download (no instance needed) ---
  // Fetches the one model folder of `from` whose name ends in `variant` (preferring an "openai"
  // one when several do) and returns its local copy. Throws WhisperError(modelsUnavailable) when
  // no folder or several match, and the hub client's errors.
  static std::filesystem::path download(const std::string& variant,
                                        const std::optional<std::filesystem::path>& downloadBase,
                                        bool useBackgroundSession, const std::string& from,
                                        const std::optional<std::string>& token,
                                        const std::string& endpoint,
                                        const DownloadProgressCallback& progressCallback = nullptr);

 private:
  // Loads the models unless they are loaded, after waiting for any load in progress.
  void loadModelsIfNeeded();
  void storeTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer);
  // Changes the timings under the fields' lock.
  void updateTimings(const std::function<void(TranscriptionTimings&)>& change);

  mutable std::mutex fieldsMutex_;
  // Held across a load or unload pass; recursive so that a pass may call the others.
  std::recursive_mutex loadMutex_;

  ModelVariant modelVariant_ = ModelVariant::tiny;
  morvane::ModelState modelState_ = morvane::ModelState::unloaded;
  ModelComputeOptions modelCompute_;
  AudioInputConfig audioInputConfig_;
  std::shared_ptr<const WhisperTokenizer> tokenizer_;
  std::shared_ptr<AudioProcessing> audioProcessor_;
  std::shared_ptr<FeatureExtracting> featureExtractor_;
  std::shared_ptr<AudioEncoding> audioEncoder_;
  std::shared_ptr<TextDecoding> textDecoder_;
  std::shared_ptr<SegmentSeeking> segmentSeeker_;
  std::shared_ptr<const VoiceActivityDetector> voiceActivityDetector_;
  TranscriptionTimings currentTimings_;
  std::shared_ptr<morvane::Progress> progress_;
  std::optional<std::filesystem::path> modelFolder_;
  std::optional<std::filesystem::path> tokenizerFolder_;
  bool useBackgroundDownloadSession_ = false;
  SegmentDiscoveryCallback segmentDiscoveryCallback_;
  ModelStateCallback modelStateCallback_;
  TranscriptionStateCallback transcriptionStateCallback_;
};

}  // namespace telvari
