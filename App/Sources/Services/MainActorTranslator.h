// Translation of the pipeline's texts through the application's translator.
#pragma once

#include <memory>
#include <string>

#include "QuibrantCore/Translating.h"
#include "Services/AppleTranslator.h"

namespace quibrant {

class MainActorTranslator : public Translating {
 public:
  explicit MainActorTranslator(std::shared_ptr<AppleTranslator> inner) : inner(std::move(inner)) {}

  std::string translate(const std::string& text) override { return inner->translate(text); }

  std::shared_ptr<AppleTranslator> inner;
};

}  // namespace quibrant
