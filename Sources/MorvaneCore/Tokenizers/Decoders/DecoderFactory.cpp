/*
 * Builds decoders from configuration by looking the "type" string up in a static table of builder
 * functions. Each builder reads its own keys, throws TokenizerError when a required one is
 * missing, and returns an owning pointer. Sequence recurses through fromConfig for its members and
 * passes them no added tokens. As a result, only a ByteLevel decoder at the top level receives the
 * added-token set.
 */
#include "MorvaneCore/Tokenizers/Decoders/DecoderFactory.h"

#include <functional>
#include <string_view>
#include <unordered_map>

#include "MorvaneCore/Hub/Config.h"
#include "MorvaneCore/Tokenizers/Decoders/ByteFallbackDecoder.h"
#include "MorvaneCore/Tokenizers/Decoders/ByteLevelDecoder.h"
#include "MorvaneCore/Tokenizers/Decoders/DecoderSequence.h"
#include "MorvaneCore/Tokenizers/Decoders/FuseDecoder.h"
#include "MorvaneCore/Tokenizers/Decoders/MetaspaceDecoder.h"
#include "MorvaneCore/Tokenizers/Decoders/ReplaceDecoder.h"
#include "MorvaneCore/Tokenizers/Decoders/StripDecoder.h"
#include "MorvaneCore/Tokenizers/Decoders/WordPieceDecoder.h"
#include "MorvaneCore/Tokenizers/TokenizerError.h"

namespace morvane {

namespace {

using Builder = std::function<std::unique_ptr<const Decoder>(const Config&, const AddedTokenSet*)>;

// Members whose configuration has no string type come back null and are skipped. An empty array
// gives a sequence that returns its input unchanged.
std::unique_ptr<const Decoder> sequence(const Config& config, const AddedTokenSet*) {
  const auto* members = config["decoders"].array();
  if (members == nullptr) throw TokenizerError::invalidComponent("No decoders in Sequence");
  std::vector<std::unique_ptr<const Decoder>> decoders;
  for (const Config& member : *members) {
    if (auto decoder = DecoderFactory::fromConfig(member, nullptr))
      decoders.push_back(std::move(decoder));
  }
  return std::make_unique<DecoderSequence>(std::move(decoders));
}

// prefix is required. cleanup falls back to false when it is absent or does not read as a boolean.
std::unique_ptr<const Decoder> wordPiece(const Config& config, const AddedTokenSet*) {
  const auto prefix = config["prefix"].string();
  if (!prefix)
    throw TokenizerError::invalidComponent("Missing `prefix` configuration for WordPieceDecoder.");
  return std::make_unique<WordPieceDecoder>(*prefix, config["cleanup"].boolean().value_or(false));
}

// All three keys are required. start and stop are passed on as 64-bit integers, and StripDecoder
// narrows them into int range.
std::unique_ptr<const Decoder> strip(const Config& config, const AddedTokenSet*) {
  const auto content = config["content"].string();
  if (!content)
    throw TokenizerError::invalidComponent(
        "Incorrect StripDecoder configuration: can't parse `content`.");
  const auto start = config["start"].integer();
  if (!start)
    throw TokenizerError::invalidComponent(
        "Incorrect StripDecoder configuration: can't parse `start`.");
  const auto stop = config["stop"].integer();
  if (!stop)
    throw TokenizerError::invalidComponent(
        "Incorrect StripDecoder configuration: can't parse `stop`.");
  return std::make_unique<StripDecoder>(*content, *start, *stop);
}

// The keys view string literals, which outlive this static map, so they never dangle.
const std::unordered_map<std::string_view, Builder>& builders() {
  static const std::unordered_map<std::string_view, Builder> table{
      {"Sequence", sequence},
      {"WordPiece", wordPiece},
      {"ByteLevel",
       [](const Config&, const AddedTokenSet* added) {
         // Without an added-token set the decoder gets an empty one, so every token is
         // byte-decoded.
         return std::make_unique<ByteLevelDecoder>(added != nullptr ? *added : AddedTokenSet{});
       }},
      {"Replace",
       [](const Config& c, const AddedTokenSet*) {
         // StringReplacePattern::from may yield no pattern, in which case the decoder returns
         // tokens unchanged.
         return std::make_unique<ReplaceDecoder>(StringReplacePattern::from(c));
       }},
      {"ByteFallback",
       [](const Config&, const AddedTokenSet*) { return std::make_unique<ByteFallbackDecoder>(); }},
      {"Fuse", [](const Config&, const AddedTokenSet*) { return std::make_unique<FuseDecoder>(); }},
      {"Strip", strip},
      {"Metaspace",
       [](const Config& c, const AddedTokenSet*) {
         // By default no leading space is dropped and "_" is the marker.
         return std::make_unique<MetaspaceDecoder>(c["addPrefixSpace"].boolean().value_or(false),
                                                   c["replacement"].string().value_or("_"));
       }},
  };
  return table;
}

}  // namespace

std::unique_ptr<const Decoder> DecoderFactory::fromConfig(const Config& config,
                                                          const AddedTokenSet* addedTokens) {
  // A missing or non-string type gives null rather than an error, and the skipping of typeless
  // members in sequence depends on this.
  const auto type = config["type"].string();
  if (!type) return nullptr;
  const auto builder = builders().find(*type);
  // An unrecognised type throws with its name appended to the message.
  if (builder == builders().end())
    throw TokenizerError::invalidComponent("Unsupported Decoder type: " + *type);
  return builder->second(config, addedTokens);
}

}  // namespace morvane
