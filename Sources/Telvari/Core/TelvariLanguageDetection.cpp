// Which language is spoken, from one window of audio and a single step of the text decoder.
#include <filesystem>

#include "MorvaneCore/Logging.h"
#include "Platform/Audio/AudioFile.h"
#include "Telvari/Core/Audio/AudioProcessor.h"
#include "Telvari/Core/Telvari.h"
#include "Telvari/Core/Text/GreedyTokenSampler.h"
#include "Telvari/Core/Text/WhisperTokenizer.h"
#include "Telvari/Utilities/Constants.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {

using morvane::ModelState;

LanguageDetection Telvari::detectLanguage(const std::string& audioPath) {
  // Checking existence first means a missing path gives loadAudioFailed naming that path.
  if (!std::filesystem::exists(audioPath)) {
    throw WhisperError(WhisperError::Case::loadAudioFailed,
                       "Resource path does not exist " + audioPath);
  }
  platform::audio::AudioFile file(audioPath);
  // The first 30 s, every channel summed, whatever the facade's own channel setting.
  const auto buffer = AudioProcessor::loadAudio(file, AudioInputConfig::ChannelMode::sumChannels(),
                                                /*startTime=*/0.0, /*endTime=*/30.0);
  // The buffer is flattened in 1024-sample chunks. detectLangauge is the method that does the
  // work.
  return detectLangauge(AudioProcessor::convertBufferToArray(*buffer, /*chunkSize=*/1024));
}

LanguageDetection Telvari::detectLangauge(const std::vector<float>& audioArray) {
  // Models are loaded before the decoder is asked whether it is multilingual. A model that is not
  // multilingual throws decodingFailed.
  loadModelsIfNeeded();
  const auto decoder = textDecoder();
  if (!decoder->isModelMultilingual()) {
    throw WhisperError(WhisperError::Case::decodingFailed,
                       "Language detection not supported for this model");
  }
  const auto loadedTokenizer = tokenizer();
  if (!loadedTokenizer)
    throw WhisperError(WhisperError::Case::tokenizerUnavailable, "Tokenizer is unavailable");

  DecodingOptions options;
  options.verbose = morvane::Logging::loggingEnabled();
  // The prompt is only the start-of-transcript token, so one decoder step after it yields the
  // language.
  const std::int64_t prompt[] = {loadedTokenizer->specialTokens().startOfTranscriptToken};
  const auto inputs = decoder->prepareDecoderInputs(prompt);

  const auto extractor = featureExtractor();
  // The audio is taken from sample 0 to one window length: shorter audio is padded and longer
  // audio cut. When the extractor reports no length, Constants::defaultWindowSamples is used.
  const auto window = audioProcessor()->padOrTrim(
      audioArray, 0, extractor->windowSamples().value_or(Constants::defaultWindowSamples));
  if (!window) throw WhisperError(WhisperError::Case::transcriptionFailed, "Audio samples are nil");
  const auto features = extractor->logMelSpectrogram(window);
  if (!features) throw WhisperError(WhisperError::Case::transcriptionFailed, "Mel output is nil");
  const auto encoded = audioEncoder()->encodeFeatures(features);
  if (!encoded)
    throw WhisperError(WhisperError::Case::transcriptionFailed, "Encoder output is nil");

  GreedyTokenSampler sampler(platform::ml::Half(0.0f), loadedTokenizer->specialTokens().endToken,
                             options);
  DecodingResult result;
  try {
    result = decoder->detectLanguage(encoded, *inputs, sampler, options, platform::ml::Half(0.0f));
  } catch (const std::exception&) {
    throw WhisperError(WhisperError::Case::decodingFailed, "Language detection failed");
  }
  return {result.language, result.languageProbs};
}

}  // namespace telvari
