/*
 * Turns template entries from configuration into items and lays those items out around one or two
 * token sequences. postProcess walks the pair template when a second sequence is given and the
 * single template otherwise, copying special tokens and whole sequences in template order.
 */
#include "MorvaneCore/Tokenizers/PostProcessors/TemplateProcessing.h"

#include "MorvaneCore/Hub/Config.h"

namespace morvane {

std::vector<TemplateProcessing::Item> TemplateProcessing::itemsFromConfig(
    const std::vector<Config>& items) {
  std::vector<Item> result;
  result.reserve(items.size());
  for (const Config& item : items) {
    // A special-token id wins over any sequence id. An entry with neither id, or with a sequence
    // id other than "A" or "B", becomes an item that places nothing.
    if (const auto special = item["SpecialToken"]["id"].string()) {
      result.emplace_back(SpecialToken{*special});
    } else if (const auto sequence = item["Sequence"]["id"].string(); sequence == "A") {
      result.emplace_back(Sequence::a);
    } else if (sequence == "B") {
      result.emplace_back(Sequence::b);
    } else {
      result.emplace_back(std::monostate{});
    }
  }
  return result;
}

std::vector<std::string> TemplateProcessing::postProcess(const std::vector<std::string>& tokens,
                                                         const std::vector<std::string>* tokensPair,
                                                         bool addSpecialTokens) const {
  std::vector<std::string> result;
  // With the single template of special "<s>", A and special "</s>", the tokens ["x","y"] give
  // ["<s>","x","y","</s>"]. When addSpecialTokens is false they give just ["x","y"].
  for (const Item& item : tokensPair != nullptr ? pair_ : single_) {
    if (const auto* special = std::get_if<SpecialToken>(&item)) {
      if (addSpecialTokens) result.push_back(special->id);
    } else if (const auto* sequence = std::get_if<Sequence>(&item)) {
      // "B" without a second sequence places nothing.
      const std::vector<std::string>* source = *sequence == Sequence::a ? &tokens : tokensPair;
      if (source != nullptr) result.insert(result.end(), source->begin(), source->end());
    }
  }
  return result;
}

}  // namespace morvane
