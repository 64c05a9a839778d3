// What the application model uses of the platform, as replaceable parts: the live ones in the
// program, fakes in tests.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Translation/TranslationBackend.h"
#include "QuibrantCore/AudioSource.h"
#include "Services/DefaultsStore.h"
#include "Services/RecordingPermission.h"
#include "Services/WhisperTranscriber.h"

namespace quibrant {

class AppModel;

// The capture of one live run.
class RunCapture : public AudioSource {
 public:
  // Why the sound server ended the capture, when it did; nothing while it runs and after an end
  // that was asked for.
  virtual std::optional<std::string> stopError() const = 0;
};

// The subtitle window of one live run; the views make it.
class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;
  virtual void close() = 0;
};

struct AppServices {
  // The live parts: the standard settings store, the sound server, the speech models of the
  // model store, the translation server of the environment. No overlay window: the program's
  // entry adds the views' one.
  static AppServices live();

  std::shared_ptr<DefaultsStore> store;
  std::shared_ptr<RecordingPermission> permission;
  std::function<std::shared_ptr<RunCapture>()> makeCapture;
  // A new adapter for the speech model of this name, holding no engine.
  std::function<std::shared_ptr<WhisperTranscriber>(const std::string& modelName)> makeTranscriber;
  std::shared_ptr<platform::translation::TranslationBackend> translationBackend;
  // Makes and shows the subtitle window for the model; absent where nothing is shown.
  std::function<std::unique_ptr<OverlayWindow>(AppModel&)> openOverlay;
};

}  // namespace quibrant
