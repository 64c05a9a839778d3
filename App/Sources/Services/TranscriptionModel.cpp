#include "Services/TranscriptionModel.h"

namespace quibrant {

std::optional<TranscriptionModel> TranscriptionModel::fromRawValue(std::string_view rawValue) {
  for (Case model : allCases) {
    if (TranscriptionModel(model).rawValue() == rawValue) return TranscriptionModel(model);
  }
  return std::nullopt;
}

std::string TranscriptionModel::rawValue() const {
  return value_ == accurate ? "accurate" : "fast";
}

std::string TranscriptionModel::modelName() const {
  return value_ == accurate ? "large-v3-v20240930_626MB" : "base";
}

std::string TranscriptionModel::title() const {
  return value_ == accurate ? "Accurate" : "Fast";
}

// The accurate model's size is that of the checkpoint it is made from on this platform.
std::string TranscriptionModel::detail() const {
  return value_ == accurate ? "Large V3 Turbo · 1.6 GB · slower than live on most computers"
                            : "Base · smaller and faster";
}

}  // namespace quibrant
