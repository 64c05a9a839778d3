// The facade's fields, construction and model set-up.
#include "Telvari/Core/Telvari.h"

#include "MorvaneCore/Logging.h"
#include "Platform/Concurrency/Cancellation.h"
#include "Telvari/Core/Audio/AudioProcessor.h"
#include "Telvari/Core/AudioEncoder.h"
#include "Telvari/Core/FeatureExtractor.h"
#include "Telvari/Core/Text/SegmentSeeker.h"
#include "Telvari/Core/TextDecoder.h"
#include "Telvari/Utilities/Constants.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {

namespace fs = std::filesystem;
using morvane::Logging;
using morvane::ModelState;

namespace {

// Returns the caller's component when one is given, else a fresh Default. T is the interface and
// Default the concrete type, so each facade without a supplied component gets its own instance.
template <class T, class Default>
std::shared_ptr<T> orDefault(const std::shared_ptr<T>& given) {
  if (given) return given;
  return std::make_shared<Default>();
}

}  // namespace

// Members initialise in their declaration order in the class, not in this list's order; no
// initialiser here reads another member, so that order has no effect. modelFolder_ is left empty
// until setUp runs.
Telvari::Telvari(const TelvariConfig& config)
    : modelCompute_(config.computeOptions.value_or(ModelComputeOptions{})),
      audioInputConfig_(config.audioInputConfig.value_or(AudioInputConfig{})),
      audioProcessor_(orDefault<AudioProcessing, AudioProcessor>(config.audioProcessor)),
      featureExtractor_(orDefault<FeatureExtracting, FeatureExtractor>(config.featureExtractor)),
      audioEncoder_(orDefault<AudioEncoding, AudioEncoder>(config.audioEncoder)),
      textDecoder_(orDefault<TextDecoding, TextDecoder>(config.textDecoder)),
      segmentSeeker_(orDefault<SegmentSeeking, SegmentSeeker>(config.segmentSeeker)),
      voiceActivityDetector_(config.voiceActivityDetector),
      progress_(std::make_shared<morvane::Progress>(0)),
      tokenizerFolder_(config.tokenizerFolder ? config.tokenizerFolder : config.downloadBase),
      useBackgroundDownloadSession_(config.useBackgroundDownloadSession) {
  // Also replaces the list of a decoder that the configuration supplies.
  if (config.logitsFilters) textDecoder_->setLogitsFilters(config.logitsFilters);
  // The level is shared by the whole process, so the most recently constructed facade decides it;
  // with verbose off, all logging is silenced.
  Logging::updateLogLevel(config.verbose ? config.logLevel : Logging::LogLevel::none);
}

Telvari::~Telvari() {
  // Checked because setAudioProcessor may have stored a null pointer.
  if (audioProcessor_) audioProcessor_->stopRecording();
}

void Telvari::setUp(const TelvariConfig& config) {
  // Set-up runs first because loading needs modelFolder, which setupModels fills from the
  // configuration or from a download.
  setupModels(config.model, config.downloadBase, config.modelRepo, config.modelToken,
              config.modelFolder, config.download, std::string(Constants::defaultRemoteConfigName),
              config.modelEndpoint.value_or(Constants::defaultRemoteEndpoint()));
  // An absent prewarm setting means no prewarming.
  if (config.prewarm.value_or(false)) {
    Logging::info("Prewarming models...");
    prewarmModels();
  }
  // The configuration's own folder decides: a folder obtained by downloading does not.
  if (config.load.value_or(config.modelFolder.has_value())) {
    Logging::info("Loading models...");
    // With modelFolder absent and download on, the models are downloaded but not loaded here;
    // runTranscribeTask loads them on the first transcription.
    loadModels(/*prewarmMode=*/false);
  }
}

void Telvari::setupModels(const std::optional<std::string>& model,
                          const std::optional<fs::path>& downloadBase,
                          const std::optional<std::string>& modelRepo,
                          const std::optional<std::string>& modelToken,
                          const std::optional<std::string>& modelFolder, bool download,
                          const std::string& remoteConfigName, const std::string& endpoint) {
  // An explicit folder takes precedence over download and model; it is adopted without checking
  // that it exists.
  if (modelFolder) {
    setModelFolder(fs::path(*modelFolder));
    return;
  }
  // With no folder and no download, modelFolder stays as it is, and a later load then throws
  // modelsUnavailable.
  if (!download) return;
  const std::string repo = modelRepo.value_or("dereridide/telvari-coreml");
  try {
    // An explicit model name skips the table fetch; otherwise recommendedRemoteModels, which never
    // throws, supplies the device's default.
    const std::string variant =
        model ? *model
              : recommendedRemoteModels(repo, downloadBase, modelToken, remoteConfigName, endpoint)
                    .defaultModel;
    // A failure here, including download's own modelsUnavailable for zero or several matching
    // folders, is rewrapped below with the common message.
    setModelFolder(Telvari::download(variant, downloadBase, useBackgroundDownloadSession(), repo,
                                     modelToken, endpoint));
  } catch (const platform::CancellationError&) {
    // A stopped download is no missing model.
    throw;
  } catch (const WhisperError& error) {
    // Caught ahead of the generic handler so that its own message text is kept in the new error.
    throw WhisperError(WhisperError::Case::modelsUnavailable,
                       "Model not found. Please check the model or repo name and try again.\n"
                       "Error: " +
                           error.message());
  } catch (const std::exception& error) {
    // Any other error from the table fetch or the hub client becomes modelsUnavailable, with
    // what() appended.
    throw WhisperError(WhisperError::Case::modelsUnavailable,
                       "Model not found. Please check the model or repo name and try again.\n"
                       "Error: " +
                           std::string(error.what()));
  }
}

// --- Fields ---

#define TELVARI_FIELD(Type, getter, setter, member) \
  Type Telvari::getter() const {                    \
    std::lock_guard lock(fieldsMutex_);             \
    return member;                                  \
  }                                                 \
  void Telvari::setter(Type value) {                \
    std::lock_guard lock(fieldsMutex_);             \
    member = std::move(value);                      \
  }

// Each use defines a getter that copies under fieldsMutex_ and a setter that moves in under it.
// Because shared pointers are copied, a caller keeps a component alive even after it has been
// replaced.
TELVARI_FIELD(ModelVariant, modelVariant, setModelVariant, modelVariant_)
TELVARI_FIELD(ModelComputeOptions, modelCompute, setModelCompute, modelCompute_)
TELVARI_FIELD(AudioInputConfig, audioInputConfig, setAudioInputConfig, audioInputConfig_)
TELVARI_FIELD(std::shared_ptr<AudioProcessing>, audioProcessor, setAudioProcessor, audioProcessor_)
TELVARI_FIELD(std::shared_ptr<FeatureExtracting>, featureExtractor, setFeatureExtractor,
              featureExtractor_)
TELVARI_FIELD(std::shared_ptr<AudioEncoding>, audioEncoder, setAudioEncoder, audioEncoder_)
TELVARI_FIELD(std::shared_ptr<TextDecoding>, textDecoder, setTextDecoder, textDecoder_)
TELVARI_FIELD(std::shared_ptr<SegmentSeeking>, segmentSeeker, setSegmentSeeker, segmentSeeker_)
TELVARI_FIELD(std::shared_ptr<const VoiceActivityDetector>, voiceActivityDetector,
              setVoiceActivityDetector, voiceActivityDetector_)
TELVARI_FIELD(TranscriptionTimings, currentTimings, setCurrentTimings, currentTimings_)
TELVARI_FIELD(std::shared_ptr<morvane::Progress>, progress, setProgress, progress_)
TELVARI_FIELD(std::optional<fs::path>, modelFolder, setModelFolder, modelFolder_)
TELVARI_FIELD(std::optional<fs::path>, tokenizerFolder, setTokenizerFolder, tokenizerFolder_)
TELVARI_FIELD(bool, useBackgroundDownloadSession, setUseBackgroundDownloadSession,
              useBackgroundDownloadSession_)
TELVARI_FIELD(SegmentDiscoveryCallback, segmentDiscoveryCallback, setSegmentDiscoveryCallback,
              segmentDiscoveryCallback_)
TELVARI_FIELD(ModelStateCallback, modelStateCallback, setModelStateCallback, modelStateCallback_)
TELVARI_FIELD(TranscriptionStateCallback, transcriptionStateCallback, setTranscriptionStateCallback,
              transcriptionStateCallback_)
TELVARI_FIELD(std::shared_ptr<const WhisperTokenizer>, tokenizer, storeTokenizer, tokenizer_)

#undef TELVARI_FIELD

ModelState Telvari::modelState() const {
  // Written by hand because the setter has to call the callback, so the macro cannot be used here.
  std::lock_guard lock(fieldsMutex_);
  return modelState_;
}

void Telvari::setModelState(ModelState state) {
  // The previous state and the callback are captured under the lock, and the callback runs after
  // the lock is released. It may therefore call field accessors without deadlocking on the
  // non-recursive fieldsMutex_.
  ModelState previous;
  ModelStateCallback callback;
  {
    std::lock_guard lock(fieldsMutex_);
    previous = modelState_;
    modelState_ = state;
    callback = modelStateCallback_;
  }
  // Another thread may assign a state between the unlock and this call, so callbacks from
  // different threads can arrive in a different order than the assignments.
  if (callback) callback(previous, state);
}

void Telvari::setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) {
  // The decoder is fetched through textDecoder(), so a decoder set later with setTextDecoder does
  // not receive this tokenizer until setTokenizer runs again.
  storeTokenizer(tokenizer);
  textDecoder()->setTokenizer(std::move(tokenizer));
}

void Telvari::updateTimings(const std::function<void(TranscriptionTimings&)>& change) {
  // change runs while fieldsMutex_ is held, so it must not call any field accessor; doing so would
  // deadlock on the non-recursive mutex.
  std::lock_guard lock(fieldsMutex_);
  change(currentTimings_);
}

}  // namespace telvari
