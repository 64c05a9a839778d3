/*
 * Builds a normalizer from its configuration by looking up the string "type" in a fixed table of
 * builders, each of which reads its own members and falls back to defaults for absent ones.
 * "Sequence" calls fromConfig again for each member, so sequences can nest, and members without a
 * type are skipped without error. The table is a function-local static built on first use, keyed
 * by views of string literals.
 */
#include "MorvaneCore/Tokenizers/Normalizers/NormalizerFactory.h"

#include <functional>
#include <string_view>
#include <unordered_map>

#include "MorvaneCore/Hub/Config.h"
#include "MorvaneCore/Tokenizers/Normalizers/BertNormalizer.h"
#include "MorvaneCore/Tokenizers/Normalizers/LowercaseNormalizer.h"
#include "MorvaneCore/Tokenizers/Normalizers/NormalizerSequence.h"
#include "MorvaneCore/Tokenizers/Normalizers/PrecompiledNormalizer.h"
#include "MorvaneCore/Tokenizers/Normalizers/PrependNormalizer.h"
#include "MorvaneCore/Tokenizers/Normalizers/ReplaceNormalizer.h"
#include "MorvaneCore/Tokenizers/Normalizers/StripNormalizer.h"
#include "MorvaneCore/Tokenizers/Normalizers/UnicodeFormNormalizer.h"
#include "MorvaneCore/Tokenizers/TokenizerError.h"

namespace morvane {

namespace {

using Form = platform::text::NormalizationForm;
using Builder = std::function<std::unique_ptr<const Normalizer>(const Config&)>;

std::unique_ptr<const Normalizer> sequence(const Config& config) {
  const auto* members = config["normalizers"].array();
  // A Sequence without an array of normalizers is an error, but an empty array gives a sequence
  // that returns its input unchanged.
  if (members == nullptr) throw TokenizerError::invalidComponent("No normalizers in Sequence");
  std::vector<std::unique_ptr<const Normalizer>> normalizers;
  for (const Config& member : *members) {
    if (auto normalizer = NormalizerFactory::fromConfig(member))
      normalizers.push_back(std::move(normalizer));
  }
  return std::make_unique<NormalizerSequence>(std::move(normalizers));
}

Builder form(Form form) {
  // Captures the form by value, so each table entry yields a normalizer for its own form; the
  // configuration passed at build time is ignored.
  return [form](const Config&) { return std::make_unique<UnicodeFormNormalizer>(form); };
}

std::unique_ptr<const Normalizer> bert(const Config& config) {
  BertNormalizer::Options options;
  options.shouldCleanText = config["cleanText"].boolean().value_or(true);
  options.shouldHandleChineseChars = config["handleChineseChars"].boolean().value_or(true);
  options.shouldLowercase = config["lowercase"].boolean().value_or(true);
  // stripAccents defaults to the lowercase value already resolved, so lowercase false with no
  // stripAccents gives stripAccents false.
  options.shouldStripAccents = config["stripAccents"].boolean().value_or(options.shouldLowercase);
  return std::make_unique<BertNormalizer>(options);
}

const std::unordered_map<std::string_view, Builder>& builders() {
  static const std::unordered_map<std::string_view, Builder> table{
      {"Sequence", sequence},
      {"Prepend",
       [](const Config& c) {
         return std::make_unique<PrependNormalizer>(c["prepend"].string().value_or(""));
       }},
      {"Replace",
       [](const Config& c) {
         return std::make_unique<ReplaceNormalizer>(StringReplacePattern::from(c));
       }},
      {"Lowercase", [](const Config&) { return std::make_unique<LowercaseNormalizer>(); }},
      {"NFD", form(Form::nfd)},
      {"NFC", form(Form::nfc)},
      {"NFKD", form(Form::nfkd)},
      {"NFKC", form(Form::nfkc)},
      {"Bert", bert},
      {"BertNormalizer", bert},
      {"Precompiled", [](const Config&) { return std::make_unique<PrecompiledNormalizer>(); }},
      {"StripAccents", form(Form::nfkc)},
      {"Strip",
       [](const Config& c) {
         return std::make_unique<StripNormalizer>(c["stripLeft"].boolean().value_or(true),
                                                  c["stripRight"].boolean().value_or(true));
       }},
  };
  return table;
}

}  // namespace

std::unique_ptr<const Normalizer> NormalizerFactory::fromConfig(const Config& config) {
  const auto type = config["type"].string();
  if (!type) return nullptr;
  // An unknown type throws instead of returning null, so only a missing type counts as no
  // normalizer.
  const auto builder = builders().find(*type);
  if (builder == builders().end())
    throw TokenizerError::invalidComponent("Unsupported Normalizer type: " + *type);
  return builder->second(config);
}

}  // namespace morvane
