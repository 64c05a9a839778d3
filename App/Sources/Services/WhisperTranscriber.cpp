#include "Services/WhisperTranscriber.h"

#include <algorithm>
#include <new>

#include "Platform/Concurrency/Cancellation.h"
#include "QuibrantCore/Whitespace.h"
#include "Services/DebugLog.h"
#include "Services/SpeechModelError.h"
#include "Telvari/Core/DecodingOptions.h"
#include "Telvari/Core/Telvari.h"
#include "Telvari/Core/TelvariConfig.h"
#include "Telvari/Utilities/Constants.h"

namespace quibrant {
namespace {

// A window after an utterance's first one is decoded only while more than this remains of the
// utterance, so that a trailing pause is never decoded on its own.
constexpr float kTrailingPauseSeconds = 1.0f;

// The engine starts a window only while more than the window clip time remains, the first window
// too: the margin is held below the utterance's length, so that a short utterance (the whole of
// it within the last second) still has its first window decoded.
float windowClipTime(std::size_t sampleCount) {
  const auto allButOneSample = static_cast<float>(sampleCount > 0 ? sampleCount - 1 : 0);
  return std::min(kTrailingPauseSeconds, allButOneSample / 16000.0f);
}

// Greedy decoding in the run's language, with the fallback ladder and no word timings.
telvari::DecodingOptions decodingOptions(const std::string& languageCode, std::size_t sampleCount) {
  telvari::DecodingOptions options;
  options.verbose = false;
  options.task = telvari::DecodingTask::transcribe;
  options.language = languageCode;
  options.temperature = 0.0f;
  options.temperatureIncrementOnFallback = 0.2f;
  options.temperatureFallbackCount = 5;
  options.sampleLength = telvari::Constants::maxTokenContext;
  options.topK = 5;
  options.usePrefillPrompt = true;
  options.detectLanguage = false;
  options.skipSpecialTokens = false;
  options.withoutTimestamps = false;
  options.wordTimestamps = false;
  options.clipTimestamps = {};
  options.windowClipTime = windowClipTime(sampleCount);
  options.suppressBlank = false;
  options.suppressTokens = {};
  options.compressionRatioThreshold = 2.4f;
  options.logProbThreshold = -1.0f;
  options.firstTokenLogProbThreshold = -1.5f;
  options.noSpeechThreshold = 0.6f;
  options.concurrentWorkerCount = 16;
  return options;
}

}  // namespace

WhisperTranscriber::WhisperTranscriber(std::string modelName, Location location)
    : store_(std::move(modelName), std::move(location)) {}

WhisperTranscriber::~WhisperTranscriber() = default;

bool WhisperTranscriber::isDownloaded() const {
  return installedModelFolder().has_value();
}

void WhisperTranscriber::download(const std::function<void(double)>& progress) {
  std::lock_guard lock(mutex_);
  if (modelFolder_) return;
  if (auto installed = installedModelFolder()) {
    modelFolder_ = installed;
    if (progress) progress(1.0);
    return;
  }
  DebugLog::log("whisper.download: resolving model '" + modelName() + "'…");
  modelFolder_ = store_.download(progress);
  if (progress) progress(1.0);
  DebugLog::log("whisper.download: model available ✅");
}

void WhisperTranscriber::load() {
  std::lock_guard lock(mutex_);
  loadLocked();
}

void WhisperTranscriber::loadLocked() {
  if (pipe_) return;
  if (!modelFolder_) modelFolder_ = installedModelFolder();
  if (!modelFolder_) throw SpeechModelError(SpeechModelError::Case::notDownloaded);
  DebugLog::log("whisper.load: loading saved model '" + modelName() + "' into memory…");
  telvari::TelvariConfig config;
  config.downloadBase = downloadBase();
  config.modelFolder = modelFolder_->string();
  config.verbose = false;
  config.logLevel = morvane::Logging::LogLevel::info;
  config.load = true;
  config.download = false;
  config.useBackgroundDownloadSession = false;
  try {
    pipe_ = telvari::Telvari::create(config);
  } catch (const platform::CancellationError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // The folder is at fault: the next download replaces it rather than finding it installed,
    // and this adapter no longer takes it for its own.
    store_.markUnloadable();
    modelFolder_.reset();
    throw;
  }
  DebugLog::log("whisper.load: model ready ✅");
}

std::string WhisperTranscriber::transcribe(std::span<const float> samples,
                                           const std::string& languageCode) {
  std::lock_guard lock(mutex_);
  DebugLog::log("whisper.transcribe: " + std::to_string(samples.size()) + " samples, language='" +
                languageCode + "'");
  loadLocked();
  if (!pipe_) return {};
  const telvari::TranscriptionResults results =
      pipe_->transcribe(std::vector<float>(samples.begin(), samples.end()),
                        decodingOptions(languageCode, samples.size()));
  std::string joined;
  for (size_t i = 0; i < results.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += results[i]->text();
  }
  std::string text(trimmingWhitespaceAndNewlines(joined));
  DebugLog::log("whisper.transcribe -> '" + text + "'");
  return text;
}

}  // namespace quibrant
