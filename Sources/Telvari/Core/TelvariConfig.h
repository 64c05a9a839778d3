// What the engine facade is built from: the model to use or fetch, where files live and come
// from, compute units, replacement components, logging, and what to do while constructing.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "MorvaneCore/Logging.h"
#include "Telvari/Core/Audio/AudioInputConfig.h"
#include "Telvari/Core/Audio/AudioProcessing.h"
#include "Telvari/Core/Audio/VoiceActivityDetector.h"
#include "Telvari/Core/AudioEncoding.h"
#include "Telvari/Core/FeatureExtracting.h"
#include "Telvari/Core/ModelComputeOptions.h"
#include "Telvari/Core/Text/SegmentSeeking.h"
#include "Telvari/Core/TextDecoding.h"

namespace telvari {

// Built field by field with designated initialisers in field order; nothing is validated or
// resolved here, an absent field keeps its meaning until the engine reads the record. The engine
// reads the record once, while it is constructed, and takes its own references to the components,
// so later changes to the record do not reach it.
struct TelvariConfig {
  // The model to fetch when no model folder is given, such as "base"; absent: the one the
  // device-support table recommends.
  std::optional<std::string> model = {};
  // Root of the hub download cache; absent: the hub client's default.
  std::optional<std::filesystem::path> downloadBase = {};
  // Absent: "dereridide/telvari-coreml".
  std::optional<std::string> modelRepo = {};
  // Absent: the hub client's own token lookup.
  std::optional<std::string> modelToken = {};
  // Absent: Constants::defaultRemoteEndpoint().
  std::optional<std::string> modelEndpoint = {};
  // A local folder with the three compiled models; when present no model is downloaded.
  std::optional<std::string> modelFolder = {};
  // Where tokenizer files are looked for and stored; absent: downloadBase.
  std::optional<std::filesystem::path> tokenizerFolder = {};
  // Absent: the default compute options.
  std::optional<ModelComputeOptions> computeOptions = {};
  // Absent: all channels summed.
  std::optional<AudioInputConfig> audioInputConfig = {};
  // Replacement components; null: the engine's default class.
  std::shared_ptr<AudioProcessing> audioProcessor = {};
  std::shared_ptr<FeatureExtracting> featureExtractor = {};
  std::shared_ptr<AudioEncoding> audioEncoder = {};
  std::shared_ptr<TextDecoding> textDecoder = {};
  // When present, becomes the text decoder's list of logits filters.
  TextDecoding::LogitsFilters logitsFilters = {};
  std::shared_ptr<SegmentSeeking> segmentSeeker = {};
  // Used when long audio is cut at silences; null: the default energy detector.
  std::shared_ptr<const VoiceActivityDetector> voiceActivityDetector = {};
  // True: the shared log level becomes logLevel; false: none.
  bool verbose = true;
  morvane::Logging::LogLevel logLevel = morvane::Logging::LogLevel::info;
  // True: the models are prewarmed while the engine is constructed, before loading.
  std::optional<bool> prewarm = {};
  // True: load while constructing; false: do not; absent: load only when modelFolder is given.
  std::optional<bool> load = {};
  // Whether a model may be downloaded when no model folder is given.
  bool download = true;
  bool useBackgroundDownloadSession = false;
};

}  // namespace telvari
