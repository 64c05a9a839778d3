// Loading, prewarming and unloading the three models, and finding the tokenizer that fits them.

#include "MorvaneCore/Hub/HubApiWrapper.h"
#include "MorvaneCore/Logging.h"
#include "MorvaneCore/NumberText.h"
#include "Telvari/Core/AudioEncoder.h"
#include "Telvari/Core/Telvari.h"
#include "Telvari/Core/WhisperMLModel.h"
#include "Telvari/Utilities/AbsoluteTime.h"
#include "Telvari/Utilities/ModelUtilities.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {

namespace fs = std::filesystem;
using morvane::HubApiWrapper;
using morvane::Logging;
using morvane::ModelState;

namespace {

// Two decimals plus a unit, for example 1.234 becomes "1.23s".
std::string seconds(double value) {
  return morvane::NumberText::formatted("%.2f", value) + "s";
}

// The decoder attends over the encoder's whole output: one made for another length or width
// would fail at every transcription (or size its work by a length the encoder never fills), so
// the pair is refused at load, where a folder that does not load is told apart.
void requireDecoderFitsEncoder(const std::shared_ptr<AudioEncoding>& encoder,
                               const std::shared_ptr<TextDecoding>& decoder) {
  // Only the concrete AudioEncoder reports its sizes; any other encoding, or no decoder, passes
  // unchecked.
  const auto audioEncoder = std::dynamic_pointer_cast<AudioEncoder>(encoder);
  if (!audioEncoder || !decoder) return;
  const auto length = audioEncoder->sequenceLength(), width = audioEncoder->embedSize();
  const auto window = decoder->windowSize(), decoderWidth = decoder->embedSize();
  // If any of the four sizes is unknown, the pair is accepted.
  if (!length || !width || !window || !decoderWidth) return;
  if (*length == *window && *width == *decoderWidth) return;
  throw WhisperError(WhisperError::Case::modelsUnavailable,
                     "The text decoder reads encoder outputs of " + std::to_string(*window) +
                         " positions of width " + std::to_string(*decoderWidth) +
                         ", but the audio encoder makes " + std::to_string(*length) + " of width " +
                         std::to_string(*width));
}

template <class Component>
void unloadFrom(const std::shared_ptr<Component>& component) {
  // Components that are not WhisperMLModel hold no model to release and are skipped.
  if (auto model = std::dynamic_pointer_cast<WhisperMLModel>(component)) model->unloadModel();
}

}  // namespace

void Telvari::prewarmModels() {
  loadModels(/*prewarmMode=*/true);
}

void Telvari::loadModels(bool prewarmMode) {
  // The same lock guards unloadModels and loadTokenizerIfNeeded, and this function calls
  // loadTokenizerIfNeeded while still holding it.
  std::lock_guard lock(loadMutex_);
  setModelState(prewarmMode ? ModelState::prewarming : ModelState::loading);
  const double start = absoluteTimeNow();
  const auto folder = modelFolder();
  if (!folder)
    throw WhisperError(WhisperError::Case::modelsUnavailable, "Model folder is not set.");
  Logging::debug("Loading models from " + folder->string() +
                 " with prewarmMode: " + (prewarmMode ? "true" : "false"));

  // All three paths are resolved and checked before anything loads, so a missing file throws with
  // no model loaded.
  const fs::path melURL = ModelUtilities::detectModelURL(*folder, "MelSpectrogram");
  const fs::path encoderURL = ModelUtilities::detectModelURL(*folder, "AudioEncoder");
  const fs::path decoderURL = ModelUtilities::detectModelURL(*folder, "TextDecoder");
  for (const auto& url : {melURL, encoderURL, decoderURL}) {
    if (!fs::exists(url)) {
      throw WhisperError(WhisperError::Case::modelsUnavailable,
                         "Model file not found at " + url.string());
    }
  }

  const ModelComputeOptions compute = modelCompute();
  // Loads one component's model when it holds one, timing it into `loadTime` or, prewarming,
  // `specializationTime` (null: not timed).
  const auto load = [&](const std::shared_ptr<WhisperMLModel>& model, const std::string& name,
                        const fs::path& url, platform::ml::MLComputeUnits units,
                        double TranscriptionTimings::*loadTime,
                        double TranscriptionTimings::*specializationTime) {
    // A component that is not a WhisperMLModel, or an empty slot, is skipped without logging.
    if (!model) return;
    Logging::debug("Loading " + name);
    const double begin = absoluteTimeNow();
    model->loadModel(url, units, prewarmMode);
    const double elapsed = absoluteTimeNow() - begin;
    // Null member pointers mean the step is not recorded; the feature extractor is loaded that
    // way.
    if (!loadTime) {
      Logging::debug("Loaded " + name);
      return;
    }
    updateTimings([&](TranscriptionTimings& timings) {
      // A prewarm records the specialization time and a real load records the load time, in the
      // same timings object.
      timings.*(prewarmMode ? specializationTime : loadTime) = elapsed;
    });
    Logging::debug("Loaded " + name + " in " + seconds(elapsed));
  };
  load(std::dynamic_pointer_cast<WhisperMLModel>(featureExtractor()), "feature extractor", melURL,
       compute.melCompute, nullptr, nullptr);
  load(std::dynamic_pointer_cast<WhisperMLModel>(textDecoder()), "text decoder", decoderURL,
       compute.textDecoderCompute, &TranscriptionTimings::decoderLoadTime,
       &TranscriptionTimings::decoderSpecializationTime);
  load(std::dynamic_pointer_cast<WhisperMLModel>(audioEncoder()), "audio encoder", encoderURL,
       compute.audioEncoderCompute, &TranscriptionTimings::encoderLoadTime,
       &TranscriptionTimings::encoderSpecializationTime);
  // This runs once both models are loaded, so a mismatched pair throws before the state becomes
  // prewarmed or loaded.
  requireDecoderFitsEncoder(audioEncoder(), textDecoder());

  // A prewarm stops before the tokenizer and leaves its total in prewarmLoadTime, which the next
  // full load adds to its own time.
  if (prewarmMode) {
    setModelState(ModelState::prewarmed);
    updateTimings([&](TranscriptionTimings& timings) {
      timings.prewarmLoadTime = absoluteTimeNow() - start;
    });
    return;
  }
  // The tokenizer needs the decoder's logits size and the encoder's width, so it comes after the
  // models.
  loadTokenizerIfNeeded();
  setModelState(ModelState::loaded);
  double modelLoading = 0;
  updateTimings([&](TranscriptionTimings& timings) {
    // An earlier prewarm pass counts as part of loading.
    timings.modelLoading = absoluteTimeNow() - start + timings.prewarmLoadTime;
    modelLoading = timings.modelLoading;
  });
  Logging::info("Loaded models for whisper size: " + std::string(description(modelVariant())) +
                " in " + seconds(modelLoading));
}

void Telvari::loadModelsIfNeeded() {
  // Checked without the lock first, so an already loaded instance returns without waiting on a
  // load in progress.
  if (modelState() == ModelState::loaded) return;
  std::lock_guard lock(loadMutex_);
  // Another caller may have loaded them while this one waited.
  if (modelState() == ModelState::loaded) return;
  loadModels(/*prewarmMode=*/false);
}

void Telvari::loadTokenizerIfNeeded() {
  std::lock_guard lock(loadMutex_);
  if (tokenizer()) {
    Logging::debug("Tokenizer already exists on Telvari, skipping load");
    return;
  }
  const auto decoder = textDecoder();
  const auto logitsSize = decoder->logitsSize();
  const auto embedSize = audioEncoder()->embedSize();
  // Without both sizes neither the variant nor the multilingual flag can be derived.
  if (!logitsSize || !embedSize)
    throw WhisperError(WhisperError::Case::tokenizerUnavailable, "Tokenizer is unavailable");
  // 51864 is the vocabulary of the English-only models.
  decoder->setIsModelMultilingual(*logitsSize != 51864);
  // The detected variant is stored on the instance, so later logs and tokenizer lookups use it.
  const ModelVariant variant = ModelUtilities::detectVariant(*logitsSize, *embedSize);
  setModelVariant(variant);
  Logging::debug("Loading tokenizer for " + std::string(description(variant)));
  const double start = absoluteTimeNow();

  // Beside the hub cache and the tokenizer folder, the model folder and a hub cache inside it.
  std::vector<fs::path> modelFolders;
  if (const auto folder = modelFolder()) {
    const std::string name = ModelUtilities::tokenizerNameForVariant(variant);
    modelFolders = {
        *folder, HubApiWrapper(*folder).localRepoLocation({name, HubApiWrapper::RepoType::models})};
  }
  auto loaded = ModelUtilities::loadTokenizer(variant, tokenizerFolder(), modelFolders,
                                              useBackgroundDownloadSession());
  const double elapsed = absoluteTimeNow() - start;
  // The time is recorded before the tokenizer is published, so a caller that sees the tokenizer
  // also sees its load time.
  updateTimings([&](TranscriptionTimings& timings) { timings.tokenizerLoadTime = elapsed; });
  setTokenizer(std::move(loaded));
  Logging::debug("Loaded tokenizer in " + seconds(elapsed));
}

void Telvari::unloadModels() {
  std::lock_guard lock(loadMutex_);
  // The state passes through unloading to unloaded even when no component is a WhisperMLModel.
  setModelState(ModelState::unloading);
  unloadFrom(featureExtractor());
  unloadFrom(audioEncoder());
  unloadFrom(textDecoder());
  setModelState(ModelState::unloaded);
  Logging::info("Unloaded all models");
}

void Telvari::clearState() {
  audioProcessor()->stopRecording();
  // Default-constructed timings zero every recorded time, prewarm and load times included.
  setCurrentTimings(TranscriptionTimings());
}

void Telvari::loggingCallback(std::function<void(const std::string& line)> callback) {
  // The callback is handed to the shared Logging facility rather than kept on this instance.
  Logging::updateCallback(std::move(callback));
}

}  // namespace telvari
