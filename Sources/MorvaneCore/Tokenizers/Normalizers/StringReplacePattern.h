// A plain or regular-expression replace rule, shared by the "Replace" normalizer and decoder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/Text/Regex.h"

namespace morvane {

class Config;

class StringReplacePattern {
 public:
  struct Plain {
    std::string pattern;
    std::string replacement;
  };
  struct Expression {
    platform::text::Regex regexp;
    std::string replacement;  // "$n" stands for group n
  };

  explicit StringReplacePattern(std::variant<Plain, Expression> rule) : rule_(std::move(rule)) {}

  // Reads `content` and `pattern.String` or `pattern.Regex`; absent when either is unusable.
  // Throws TokenizerError "Cannot build regexp from <pattern>" when the expression does not
  // compile.
  static std::optional<StringReplacePattern> from(const Config& config);

  std::string replace(std::string_view text) const;

 private:
  std::variant<Plain, Expression> rule_;
};

}  // namespace morvane
