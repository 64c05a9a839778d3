// The in-memory form of a JSON configuration file (config.json, tokenizer_config.json,
// tokenizer.json): keys and strings are BinaryDistinctString, members named in camel case also
// find snake_case keys, and equality is loose across numbers, Booleans and texts.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "MorvaneCore/Hub/BinaryDistinctString.h"

namespace morvane {

// Immutable once built; copies share nested maps and lists. There is deliberately no hash: the
// loose equality (1 == 1.0 == true == "t") admits none that is both useful and consistent.
class Config {
 public:
  using Dictionary = std::unordered_map<BinaryDistinctString, Config>;
  using Array = std::vector<Config>;
  using Token = std::pair<uint64_t, BinaryDistinctString>;
  struct Null {
    friend bool operator==(Null, Null) = default;
  };
  enum class Case { string, integer, boolean, floating, dictionary, array, token, null };
  // A number that is not a whole one: the nearest float, and the double it was read as. Values
  // compare by the float.
  struct Floating {
    float value;
    double precise;
    friend bool operator==(const Floating& a, const Floating& b) { return a.value == b.value; }
  };

  Config() = default;  // null
  Config(std::nullptr_t) {}
  Config(BinaryDistinctString text) : value_(std::move(text)) {}
  Config(std::string_view text) : value_(BinaryDistinctString(text)) {}
  Config(const std::string& text) : value_(BinaryDistinctString(text)) {}
  Config(const char* text) : value_(BinaryDistinctString(text)) {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) Config(T number) : value_(static_cast<int64_t>(number)) {}
  Config(bool flag) : value_(flag) {}
  Config(float number) : value_(Floating{number, number}) {}
  // The nearest float (infinity beyond the float range), keeping the double as well.
  Config(double number);
  Config(Token token) : value_(std::move(token)) {}
  explicit Config(Array elements) : value_(std::make_shared<const Array>(std::move(elements))) {}
  explicit Config(Dictionary members)
      : value_(std::make_shared<const Dictionary>(std::move(members))) {}
  // Builds from a parsed JSON document: true and false become integers 1 and 0, whole numbers
  // within the signed 64-bit range (also 2.0 or 1e3) integers, other numbers the nearest float.
  explicit Config(const nlohmann::json& parsed);

  static Config array(std::initializer_list<Config> elements) { return Config(Array(elements)); }
  // A later entry replaces an earlier one with the same key.
  static Config dictionary(std::initializer_list<std::pair<BinaryDistinctString, Config>> members);

  Case kind() const { return static_cast<Case>(value_.index()); }
  bool isNull() const { return kind() == Case::null; }

  // Member lookup: the exact key, else uncamelCase(key); null when neither exists or when this
  // value is not a dictionary.
  Config operator[](const BinaryDistinctString& key) const;
  Config operator[](const char* key) const { return (*this)[BinaryDistinctString(key)]; }
  // As operator[], but nothing (instead of null) when this value is not a dictionary.
  std::optional<Config> member(const BinaryDistinctString& key) const;

  // Reads test the case and never convert, except boolean().
  const BinaryDistinctString* binaryDistinctString() const;
  std::optional<std::string> string() const;
  std::optional<int64_t> integer() const;
  std::optional<float> floating() const;
  // The same number as read, before rounding to float.
  std::optional<double> preciseFloating() const;
  const Array* array() const;
  const Dictionary* dictionary() const;
  // `boolean`; integer 1 true, other integers false; the texts true/t/1 and false/f/0 in any case.
  std::optional<bool> boolean() const;
  // The texts of the `string` elements of an array, in order.
  std::optional<std::vector<std::string>> get() const;
  // A `token`, or an array of exactly a string and an integer.
  std::optional<Token> token() const;

  std::string description() const;

  // JSON coding of the value itself: Booleans stay Booleans and a token is [id, text].
  nlohmann::json encode() const;
  static Config decode(const nlohmann::json& json);

  friend bool operator==(const Config& a, const Config& b);

  // "modelType" -> "model_type": an "_" before each run of uppercase letters except at the start,
  // those letters lower-cased.
  static BinaryDistinctString uncamelCase(const BinaryDistinctString& text);

 private:
  using Data =
      std::variant<BinaryDistinctString, int64_t, bool, Floating, std::shared_ptr<const Dictionary>,
                   std::shared_ptr<const Array>, Token, Null>;
  Data value_ = Null{};
};

}  // namespace morvane
