// What the application model uses of the platform, as replaceable parts: the live ones by
// default, fakes in tests.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "QuibrantCore/AudioSource.h"
#include "Services/AppLanguage.h"

namespace quibrant {

class AppModel;
class Settings;

// The speech transcriber adapter of one speech model.
class SpeechTranscriber {
 public:
  virtual ~SpeechTranscriber() = default;
  // Whether the model folder is complete on disk.
  virtual bool isDownloaded() = 0;
  // Makes the model folder complete; `progress` (0 to 1) may be called on any thread.
  virtual void download(const std::function<void(double)>& progress) = 0;
  // Loads the model folder into the engine.
  virtual void load() = 0;
  // The recognised text of one utterance of 16 kHz mono samples.
  virtual std::string transcribe(std::span<const float> samples,
                                 const std::string& languageCode) = 0;
};

// The capture of one live run.
class RunCapture : public AudioSource {
 public:
  // Why the sound server ended the capture, when it did so with an error; nothing for an end
  // that was asked for.
  virtual std::optional<std::string> stopError() const = 0;
};

// A session of the translation service for one language pair.
class TranslationSession {
 public:
  virtual ~TranslationSession() = default;
  // Makes the pair usable (the service may fetch what it needs); throws with a readable reason.
  virtual void prepareTranslation() = 0;
  virtual std::string translate(const std::string& text) = 0;
};

enum class TranslationAvailability { installed, supported, unsupported };

// The subtitle window of one live run; the views make it.
class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;
  virtual void close() = 0;
};

struct AppServices {
  // The live parts: sound server, speech transcriber, translation server; no overlay window
  // (the program's entry adds it).
  static AppServices live();

  std::function<std::unique_ptr<Settings>()> makeSettings;
  // Whether system audio can be captured, read without asking anyone.
  std::function<bool()> preflightScreenCaptureAccess;
  // Asks for access to system audio; returns whether it is granted.
  std::function<bool()> requestScreenCaptureAccess;
  std::function<void()> openScreenCaptureSettings;
  std::function<std::shared_ptr<RunCapture>()> makeCapture;
  // A new adapter for the model of this name, holding no engine.
  std::function<std::shared_ptr<SpeechTranscriber>(const std::string& modelName)>
      makeTranscriber;
  // Blocks while the service answers.
  std::function<TranslationAvailability(AppLanguage source, AppLanguage target)>
      translationAvailability;
  std::function<std::shared_ptr<TranslationSession>(AppLanguage source, AppLanguage target)>
      makeTranslationSession;
  // Makes and shows the subtitle window for the model; absent where there is no display.
  std::function<std::unique_ptr<OverlayWindow>(AppModel&)> openOverlay;
};

}  // namespace quibrant
