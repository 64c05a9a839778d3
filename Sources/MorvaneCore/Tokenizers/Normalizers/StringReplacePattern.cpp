/*
 * Reads a replace rule from configuration and applies it, either as a literal substring swap or as
 * a regular-expression replace-all.
 */
#include "MorvaneCore/Tokenizers/Normalizers/StringReplacePattern.h"

#include "MorvaneCore/Hub/Config.h"
#include "MorvaneCore/Tokenizers/TokenizerError.h"
#include "Platform/Text/TextError.h"

namespace morvane {

std::optional<StringReplacePattern> StringReplacePattern::from(const Config& config) {
  const auto replacement = config["content"].string();
  // Without a string "content" no rule is built, whatever the pattern says.
  if (!replacement) return std::nullopt;
  // A "String" pattern wins when both kinds are present.
  if (const auto plain = config["pattern"]["String"].string()) {
    return StringReplacePattern(Plain{*plain, *replacement});
  }
  if (const auto expression = config["pattern"]["Regex"].string()) {
    try {
      return StringReplacePattern(Expression{platform::text::Regex(*expression), *replacement});
    } catch (const platform::text::TextError&) {
      throw TokenizerError::invalidComponent("Cannot build regexp from " + *expression);
    }
  }
  return std::nullopt;
}

std::string StringReplacePattern::replace(std::string_view text) const {
  if (const auto* expression = std::get_if<Expression>(&rule_)) {
    return expression->regexp.replaceAll(text, expression->replacement);
  }
  const auto& plain = std::get<Plain>(rule_);
  // An empty literal would match at every position without advancing, so the text is returned as
  // it is.
  if (plain.pattern.empty()) return std::string(text);
  std::string out;
  std::size_t position = 0;
  for (std::size_t at = text.find(plain.pattern); at != std::string_view::npos;
       at = text.find(plain.pattern, position)) {
    out.append(text.substr(position, at - position)).append(plain.replacement);
    position = at + plain.pattern.size();
  }
  out.append(text.substr(position));
  return out;
}

}  // namespace morvane
