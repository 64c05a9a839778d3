// The engine's model operations beside the shared ones: the Whisper size of a loaded model, the
// tokenizer repository of a size, finding or fetching that tokenizer, the models a device runs,
// and ordering model folder names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MorvaneCore/Hub/HubApiWrapper.h"
#include "MorvaneCore/ModelUtilities.h"
#include "Telvari/Core/ModelSupport.h"
#include "Telvari/Core/ModelVariant.h"
#include "Telvari/Core/Text/WhisperTokenizerWrapper.h"

namespace telvari::ModelUtilities {

using morvane::ModelUtilities::detectModelURL;
using morvane::ModelUtilities::getModelInputDimension;
using morvane::ModelUtilities::getModelOutputDimension;

// From the decoder's vocabulary size and the encoder's width. An unknown vocabulary size is
// logged and read as base; an unknown width gives the family's base size.
ModelVariant detectVariant(std::int64_t logitsDim, std::int64_t encoderDim);

// "openai/whisper-" + the variant's description.
std::string tokenizerNameForVariant(ModelVariant variant);

// The tokenizer of `variant`: searched in the hub cache of its repository under tokenizerFolder
// (absent: the hub client's default base), then in tokenizerFolder, then in
// additionalSearchPaths; downloaded into that hub cache when none holds one. Local files that do
// not load are logged and replaced by the download; only the download's errors (hub client,
// tokenizer loader) leave.
std::shared_ptr<const WhisperTokenizerWrapper> loadTokenizer(
    ModelVariant variant, const std::optional<std::filesystem::path>& tokenizerFolder,
    const std::vector<std::filesystem::path>& additionalSearchPaths, bool useBackgroundSession);

// The device's models in `config`, or in the built-in table when it is null.
ModelSupport modelSupport(const std::string& deviceIdentifier, const ModelSupportConfig* config);

// The distinct top folders of `files` that name a Whisper size, ordered by size and then by name.
std::vector<std::string> formatModelFiles(const std::vector<std::string>& files);

}  // namespace telvari::ModelUtilities
