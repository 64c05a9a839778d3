/*
 * Builds a post-processor from its configuration by looking up the string "type" in a fixed table
 * of builders. The BERT and RoBERTa builders read their special tokens through requiredTokenText
 * and throw when one is missing, template processing needs both "single" and "pair" arrays, and
 * "Sequence" calls fromConfig again for each member, skipping those without a type. The table is a
 * function-local static built on first use.
 */
#include "MorvaneCore/Tokenizers/PostProcessors/PostProcessorFactory.h"

#include <functional>
#include <string_view>
#include <unordered_map>

#include "MorvaneCore/Hub/Config.h"
#include "MorvaneCore/Tokenizers/PostProcessors/BertProcessing.h"
#include "MorvaneCore/Tokenizers/PostProcessors/ByteLevelPostProcessor.h"
#include "MorvaneCore/Tokenizers/PostProcessors/RobertaProcessing.h"
#include "MorvaneCore/Tokenizers/PostProcessors/SequenceProcessing.h"
#include "MorvaneCore/Tokenizers/PostProcessors/TemplateProcessing.h"
#include "MorvaneCore/Tokenizers/TokenizerError.h"

namespace morvane {

namespace {

using Builder = std::function<std::unique_ptr<const PostProcessor>(const Config&)>;

std::string requiredTokenText(const Config& config, const char* member) {
  const auto token = config[member].token();
  if (!token)
    throw TokenizerError::invalidComponent(std::string("Missing `") + member +
                                           "` processor configuration");
  // Keeps only the text held in the second element of the token entry.
  return token->second.string();
}

std::unique_ptr<const PostProcessor> templateProcessing(const Config& config) {
  const auto* single = config["single"].array();
  if (single == nullptr)
    throw TokenizerError::invalidComponent("Missing `single` processor configuration");
  const auto* pair = config["pair"].array();
  if (pair == nullptr)
    throw TokenizerError::invalidComponent("Missing `pair` processor configuration");
  return std::make_unique<TemplateProcessing>(TemplateProcessing::itemsFromConfig(*single),
                                              TemplateProcessing::itemsFromConfig(*pair));
}

std::unique_ptr<const PostProcessor> roberta(const Config& config) {
  RobertaProcessing::Options options;
  options.sep = requiredTokenText(config, "sep");
  options.cls = requiredTokenText(config, "cls");
  // Both RoBERTa flags default to true when absent.
  options.trimOffset = config["trimOffset"].boolean().value_or(true);
  options.addPrefixSpace = config["addPrefixSpace"].boolean().value_or(true);
  return std::make_unique<RobertaProcessing>(std::move(options));
}

std::unique_ptr<const PostProcessor> bert(const Config& config) {
  // sep is read into a local first so that a missing sep is reported before a missing cls; the two
  // reads as arguments of one call would run in an unspecified order.
  std::string sep = requiredTokenText(config, "sep");
  return std::make_unique<BertProcessing>(std::move(sep), requiredTokenText(config, "cls"));
}

std::unique_ptr<const PostProcessor> sequence(const Config& config) {
  const auto* members = config["processors"].array();
  if (members == nullptr)
    throw TokenizerError::invalidComponent("Missing `processors` configuration");
  std::vector<std::unique_ptr<const PostProcessor>> processors;
  for (const Config& member : *members) {
    if (auto processor = PostProcessorFactory::fromConfig(member))
      processors.push_back(std::move(processor));
  }
  return std::make_unique<SequenceProcessing>(std::move(processors));
}

const std::unordered_map<std::string_view, Builder>& builders() {
  static const std::unordered_map<std::string_view, Builder> table{
      {"TemplateProcessing", templateProcessing},
      {"ByteLevel", [](const Config&) { return std::make_unique<ByteLevelPostProcessor>(); }},
      {"RobertaProcessing", roberta},
      {"BertProcessing", bert},
      {"Sequence", sequence},
  };
  return table;
}

}  // namespace

std::unique_ptr<const PostProcessor> PostProcessorFactory::fromConfig(const Config& config) {
  const auto type = config["type"].string();
  if (!type) return nullptr;
  const auto builder = builders().find(*type);
  // An unknown type throws, whereas a missing type yields null, which lets Sequence skip such
  // members.
  if (builder == builders().end())
    throw TokenizerError::invalidComponent("Unsupported PostProcessor type: " + *type);
  return builder->second(config);
}

}  // namespace morvane
