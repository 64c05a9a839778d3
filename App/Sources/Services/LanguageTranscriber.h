// Recognition of the pipeline's utterances in the language chosen when the live run started.
#pragma once

#include <memory>
#include <string>

#include "QuibrantCore/Transcribing.h"
#include "Services/WhisperTranscriber.h"

namespace quibrant {

class LanguageTranscriber : public Transcribing {
 public:
  LanguageTranscriber(std::shared_ptr<WhisperTranscriber> inner, std::string languageCode)
      : inner(std::move(inner)), languageCode(std::move(languageCode)) {}

  std::string transcribe(std::span<const float> audio) override {
    return inner->transcribe(audio, languageCode);
  }

  std::shared_ptr<WhisperTranscriber> inner;
  std::string languageCode;
};

}  // namespace quibrant
