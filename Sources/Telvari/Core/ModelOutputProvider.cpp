/*
 * Backs every output wrapper with one feature provider and reads named arrays from it. halfView
 * goes through array, so both answer absent for a missing name or for a value that holds no array.
 */
#include "Telvari/Core/ModelOutputProvider.h"

namespace telvari {

ModelOutputProvider::ModelOutputProvider(
    std::shared_ptr<const platform::ml::MLFeatureProvider> provider)
    : provider_(std::move(provider)) {
  // An empty dictionary provider stands in for a null one, so the forwarding methods and array()
  // never dereference null; every lookup then finds nothing.
  if (!provider_) provider_ = std::make_shared<platform::ml::MLDictionaryFeatureProvider>();
}

std::shared_ptr<platform::ml::MLMultiArray> ModelOutputProvider::array(
    const std::string& name) const {
  auto value = provider_->featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
}

std::optional<platform::ml::MLShapedArray<platform::ml::Half>> ModelOutputProvider::halfView(
    const std::string& name) const {
  auto found = array(name);
  if (!found) return std::nullopt;
  return platform::ml::MLShapedArray<platform::ml::Half>::from(*found);
}

}  // namespace telvari
