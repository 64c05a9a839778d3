// The user's persistent choices, written through to the defaults store on every change.
#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "Services/AppLanguage.h"
#include "Services/DefaultsStore.h"
#include "Services/TranscriptionModel.h"

namespace quibrant {

// Observable: each setter stores and writes the value, and emits its change signal only when the
// value really changed. Used on the main thread only.
class Settings : public QObject {
  Q_OBJECT

 public:
  // Loads every choice from `store` (the standard store when null). Malformed values read as the
  // defaults. A target language equal to the source, a text size outside minFontSize...maxFontSize
  // and a colour that is not six hexadecimal digits (after "#" characters) are corrected, written
  // back and logged.
  explicit Settings(std::shared_ptr<DefaultsStore> store = nullptr, QObject* parent = nullptr);

  static constexpr const char* preparedModelsKey = "preparedTranscriptionModels";
  // The range of the text size slider.
  static constexpr double minFontSize = 16;
  static constexpr double maxFontSize = 48;

  double fontSize() const { return fontSize_; }
  const std::string& textColorHex() const { return textColorHex_; }
  double overlayOriginX() const { return overlayOriginX_; }
  double overlayOriginY() const { return overlayOriginY_; }
  AppLanguage sourceLanguage() const { return sourceLanguage_; }
  AppLanguage targetLanguage() const { return targetLanguage_; }
  TranscriptionModel transcriptionModel() const { return transcriptionModel_; }

  void setFontSize(double value);
  void setTextColorHex(const std::string& value);
  void setOverlayOriginX(double value);
  void setOverlayOriginY(double value);
  void setSourceLanguage(AppLanguage value);
  void setTargetLanguage(AppLanguage value);
  void setTranscriptionModel(TranscriptionModel value);

  // Whether `model` is in the list of models prepared on this machine.
  bool hasPrepared(TranscriptionModel model) const;
  void markPrepared(TranscriptionModel model);
  void markNotPrepared(TranscriptionModel model);

  DefaultsStore& store() const { return *d_; }

 signals:
  void fontSizeChanged();
  void textColorHexChanged();
  void overlayOriginXChanged();
  void overlayOriginYChanged();
  void sourceLanguageChanged();
  void targetLanguageChanged();
  void transcriptionModelChanged();

 private:
  // Stores `value` in `field`, writes `stored` under `key`, and emits `changed` on a real change.
  template <class T>
  void assign(T& field, T value, const char* key, const nlohmann::json& stored,
              void (Settings::*changed)());
  void updatePrepared(TranscriptionModel model, bool prepared);
  void correctAppearance();

  std::shared_ptr<DefaultsStore> d_;
  double fontSize_;
  std::string textColorHex_;
  double overlayOriginX_;
  double overlayOriginY_;
  AppLanguage sourceLanguage_ = AppLanguage::korean;
  AppLanguage targetLanguage_ = AppLanguage::english;
  TranscriptionModel transcriptionModel_ = TranscriptionModel::fast;
};

}  // namespace quibrant
