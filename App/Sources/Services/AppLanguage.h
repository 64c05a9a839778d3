// The languages the application recognises and translates between.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quibrant {

class AppLanguage {
 public:
  enum Case { korean, english, indonesian };

  constexpr AppLanguage(Case value) : value_(value) {}  // NOLINT: a case converts implicitly

  // Every case, in display order.
  static constexpr std::array<Case, 3> allCases{korean, english, indonesian};

  // The case whose code equals `rawValue` exactly, or nothing.
  static std::optional<AppLanguage> fromRawValue(std::string_view rawValue);

  // The language code ("ko", "en", "id"): the stored value and the identifier given to
  // recognition and translation.
  std::string rawValue() const;
  std::string id() const { return rawValue(); }
  // The English name the views, log lines and translation messages show.
  std::string displayName() const;

  constexpr Case value() const { return value_; }
  constexpr operator Case() const { return value_; }  // NOLINT: switch over the cases

 private:
  Case value_;
};

}  // namespace quibrant
