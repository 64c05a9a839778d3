#include "Services/Settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <string_view>

#include "Services/DebugLog.h"

namespace quibrant {
namespace {

constexpr const char* kFontSize = "fontSize";
constexpr const char* kTextColorHex = "textColorHex";
constexpr const char* kOverlayOriginX = "ox";
constexpr const char* kOverlayOriginY = "oy";
constexpr const char* kSourceLanguage = "sourceLanguage";
constexpr const char* kTargetLanguage = "translationTarget";
constexpr const char* kTranscriptionModel = "transcriptionModel";

// A stored value as the debug log shows it: a number in its shortest form, a text quoted.
std::string logged(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Every stored value that is not taken as it stands is said in the debug log, so that a choice
// that seems ignored can be traced.
void logUnread(const char* key, const nlohmann::json& stored, const nlohmann::json& used) {
  DebugLog::log(std::string("settings: ") + key + " " + logged(stored) + " cannot be read; using " +
                logged(used));
}

double number(const DefaultsStore& store, const char* key, double fallback) {
  auto value = store.object(key);
  if (!value) return fallback;
  if (value->is_number()) return value->get<double>();
  logUnread(key, *value, fallback);
  return fallback;
}

// The stored text of `key` when it is one of the names `read` knows, else `fallback`.
template <class T, class Read>
T named(const DefaultsStore& store, const char* key, T fallback, Read read) {
  auto value = store.object(key);
  if (!value) return fallback;
  if (value->is_string()) {
    if (auto known = read(value->get_ref<const std::string&>())) return *known;
  }
  logUnread(key, *value, fallback.rawValue());
  return fallback;
}

// Whether the colour readers take `text` as written: after "#" characters at both ends, six
// hexadecimal digits (or eight, with an alpha byte in front). Anything else reads as a colour
// nobody chose, often black on the subtitles' black card.
bool isReadableColor(std::string_view text) {
  const auto first = text.find_first_not_of('#');
  if (first == std::string_view::npos) return false;
  text = text.substr(first, text.find_last_not_of('#') - first + 1);
  return (text.size() == 6 || text.size() == 8) &&
         std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// The prepared list, empty unless the stored value is an array of strings.
std::vector<std::string> preparedList(const DefaultsStore& store) {
  auto value = store.object(Settings::preparedModelsKey);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> names;
  for (const auto& element : *value) {
    if (!element.is_string()) return {};
    names.push_back(element.get<std::string>());
  }
  return names;
}

}  // namespace

Settings::Settings(std::shared_ptr<DefaultsStore> store, QObject* parent)
    : QObject(parent), d_(store ? std::move(store) : DefaultsStore::standard()) {
  fontSize_ = number(*d_, kFontSize, 28.0);
  auto color = d_->object(kTextColorHex);
  textColorHex_ = color && color->is_string() ? color->get<std::string>() : "#FFFFFF";
  if (color && !color->is_string()) logUnread(kTextColorHex, *color, textColorHex_);
  overlayOriginX_ = number(*d_, kOverlayOriginX, 200.0);
  overlayOriginY_ = number(*d_, kOverlayOriginY, 120.0);
  sourceLanguage_ =
      named<AppLanguage>(*d_, kSourceLanguage, AppLanguage::korean, AppLanguage::fromRawValue);
  targetLanguage_ =
      named<AppLanguage>(*d_, kTargetLanguage, AppLanguage::english, AppLanguage::fromRawValue);
  // The accurate model cannot keep up with live speech on a processor: only an explicit choice
  // of it selects it.
  transcriptionModel_ = named<TranscriptionModel>(
      *d_, kTranscriptionModel, TranscriptionModel::fast, TranscriptionModel::fromRawValue);
  if (targetLanguage_ == sourceLanguage_) {
    const AppLanguage other =
        sourceLanguage_ == AppLanguage::english ? AppLanguage::korean : AppLanguage::english;
    DebugLog::log(std::string("settings: ") + kTargetLanguage + " \"" + targetLanguage_.rawValue() +
                  "\" is the spoken language too; using \"" + other.rawValue() + "\"");
    setTargetLanguage(other);
  }
  correctAppearance();
}

void Settings::correctAppearance() {
  // A value edited by hand, or left by another version, must not hide the subtitles: the size is
  // held to the slider's range and an unreadable colour becomes white, both written back.
  const double size =
      std::isnan(fontSize_) ? 28.0 : std::clamp(fontSize_, minFontSize, maxFontSize);
  if (size != fontSize_) {
    DebugLog::log("settings: fontSize " + logged(fontSize_) + " is outside " + logged(minFontSize) +
                  "..." + logged(maxFontSize) + "; using " + logged(size));
    setFontSize(size);
  }
  if (!isReadableColor(textColorHex_)) {
    DebugLog::log("settings: textColorHex " + logged(textColorHex_) +
                  " is not a colour; using #FFFFFF");
    setTextColorHex("#FFFFFF");
  }
}

template <class T>
void Settings::assign(T& field, T value, const char* key, const nlohmann::json& stored,
                      void (Settings::*changed)()) {
  const bool differs = value != field;
  field = std::move(value);
  d_->set(key, stored);  // also an unchanged value is written through
  if (differs) emit(this->*changed)();
}

void Settings::setFontSize(double value) {
  assign(fontSize_, value, kFontSize, value, &Settings::fontSizeChanged);
}

void Settings::setTextColorHex(const std::string& value) {
  assign(textColorHex_, value, kTextColorHex, value, &Settings::textColorHexChanged);
}

void Settings::setOverlayOriginX(double value) {
  assign(overlayOriginX_, value, kOverlayOriginX, value, &Settings::overlayOriginXChanged);
}

void Settings::setOverlayOriginY(double value) {
  assign(overlayOriginY_, value, kOverlayOriginY, value, &Settings::overlayOriginYChanged);
}

void Settings::setSourceLanguage(AppLanguage value) {
  assign(sourceLanguage_, value, kSourceLanguage, value.rawValue(),
         &Settings::sourceLanguageChanged);
}

void Settings::setTargetLanguage(AppLanguage value) {
  assign(targetLanguage_, value, kTargetLanguage, value.rawValue(),
         &Settings::targetLanguageChanged);
}

void Settings::setTranscriptionModel(TranscriptionModel value) {
  assign(transcriptionModel_, value, kTranscriptionModel, value.rawValue(),
         &Settings::transcriptionModelChanged);
}

bool Settings::hasPrepared(TranscriptionModel model) const {
  const auto names = preparedList(*d_);
  return std::find(names.begin(), names.end(), model.rawValue()) != names.end();
}

void Settings::markPrepared(TranscriptionModel model) {
  updatePrepared(model, true);
}

void Settings::markNotPrepared(TranscriptionModel model) {
  updatePrepared(model, false);
}

void Settings::updatePrepared(TranscriptionModel model, bool prepared) {
  const auto names = preparedList(*d_);
  std::set<std::string> sorted(names.begin(), names.end());  // ascending, no duplicates
  if (prepared) {
    sorted.insert(model.rawValue());
  } else {
    sorted.erase(model.rawValue());
  }
  d_->set(preparedModelsKey,
          nlohmann::json(std::vector<std::string>(sorted.begin(), sorted.end())));
}

}  // namespace quibrant
