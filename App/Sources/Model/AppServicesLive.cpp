/*
 * Builds the program's live services. Each field gets its platform-backed part, and the two
 * factories make a new capture or transcriber on every call rather than sharing one. openOverlay
 * is left empty.
 */
#include "Model/AppServices.h"
#include "Model/SoundServerRunCapture.h"
#include "Platform/Translation/LibreTranslateClient.h"
#include "Services/PulseSystemAudio.h"
#include "Services/SoundServerPermission.h"

namespace quibrant {

AppServices AppServices::live() {
  AppServices services;
  services.store = DefaultsStore::standard();
  services.permission = std::make_shared<SoundServerPermission>();
  services.makeCapture = [] {
    return std::make_shared<SoundServerRunCapture>(std::make_shared<PulseSystemAudio>());
  };
  services.makeTranscriber = [](const std::string& modelName) {
    return std::make_shared<WhisperTranscriber>(modelName);
  };
  services.translationBackend = platform::translation::LibreTranslateClient::fromEnvironment();
  return services;
}

}  // namespace quibrant
