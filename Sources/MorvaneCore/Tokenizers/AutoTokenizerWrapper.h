// The one way the rest of the system obtains a tokenizer: from a local folder or a hub repository
// holding tokenizer.json, tokenizer_config.json and config.json.
#pragma once

#include <filesystem>
#include <string>

#include "MorvaneCore/Hub/HubApiWrapper.h"
#include "MorvaneCore/Tokenizers/TokenizerWrapper.h"

namespace morvane {

// Every call loads the files anew and builds a new tokenizer; nothing is kept between calls. Both
// throw TokenizerError (missingConfig without tokenizer settings, and the tokenizer's own errors),
// Hub::HubClientError and HubApi::EnvironmentError from loading the files, and
// platform::CancellationError when the calling task is cancelled while the files load.
class AutoTokenizerWrapper {
 public:
  AutoTokenizerWrapper() = delete;

  // `pretrained`: a repository id such as "openai/whisper-base", read at revision "main". A class
  // with a tokenizer of its own (LlamaTokenizer) gets that tokenizer.
  static TokenizerWrapper from(const std::string& pretrained, const HubApiWrapper& hubApi,
                               bool strict);

  // Always a plain pre-trained tokenizer, whatever class the settings name.
  static TokenizerWrapper from(const std::filesystem::path& modelFolder,
                               const HubApiWrapper& hubApi, bool strict);
};

}  // namespace morvane
