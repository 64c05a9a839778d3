#pragma once

#include <variant>

#include "MorvaneCore/Tokenizers/PostProcessors/PostProcessor.h"

namespace morvane {

class Config;

// Lays out special tokens and sequences "A" and "B" as a template for one or two sequences says.
class TemplateProcessing : public PostProcessor {
 public:
  struct SpecialToken {
    std::string id;
  };
  enum class Sequence { a, b };
  using Item = std::variant<std::monostate, SpecialToken,
                            Sequence>;  // monostate: an item that places nothing

  TemplateProcessing(std::vector<Item> single, std::vector<Item> pair)
      : single_(std::move(single)), pair_(std::move(pair)) {}

  // Reads one template array of the tokenizer file.
  static std::vector<Item> itemsFromConfig(const std::vector<Config>& items);

  std::vector<std::string> postProcess(const std::vector<std::string>& tokens,
                                       const std::vector<std::string>* tokensPair,
                                       bool addSpecialTokens) const override;

 private:
  std::vector<Item> single_;
  std::vector<Item> pair_;
};

}  // namespace morvane
