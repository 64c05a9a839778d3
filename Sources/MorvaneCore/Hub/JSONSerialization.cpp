#include "MorvaneCore/Hub/JSONSerialization.h"

#include <string>
#include <utility>
#include <vector>

#include "MorvaneCore/Hub/ConfigNumber.h"
#include "Platform/Text/JsonDepth.h"

namespace morvane {
namespace {

// Builds a Config from the parser's events: one open object or array per nesting level.
class ConfigBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Config result() { return std::move(result_); }

  bool null() override { return add(Config()); }
  bool boolean(bool value) override { return add(Config(int64_t{value ? 1 : 0})); }
  bool number_integer(number_integer_t value) override { return add(Config(int64_t{value})); }
  bool number_unsigned(number_unsigned_t value) override {
    return add(ConfigNumber::fromUnsigned(value));
  }
  bool number_float(number_float_t value, const string_t&) override {
    return add(ConfigNumber::fromDouble(value));
  }
  bool string(string_t& value) override { return add(Config(BinaryDistinctString(value))); }
  bool binary(binary_t&) override { return add(Config()); }

  bool start_object(std::size_t) override {
    open(true);
    return true;
  }
  bool key(string_t& value) override {
    open_.back().key = BinaryDistinctString(value);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    open(false);
    return true;
  }
  bool end_array() override { return close(); }

  // The parser reports syntax errors and number overflows (out_of_range); each leaves as its own
  // type.
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    if (const auto* syntax = dynamic_cast<const nlohmann::json::parse_error*>(&ex)) throw *syntax;
    if (const auto* range = dynamic_cast<const nlohmann::json::out_of_range*>(&ex)) throw *range;
    throw nlohmann::json::parse_error::create(101, position, ex.what(), nullptr);
  }

 private:
  // An object's members are collected in order and put into the map once its size is known, which
  // spares the large vocabularies their rehashing.
  struct Level {
    std::vector<std::pair<BinaryDistinctString, Config>> members;
    Config::Array elements;
    BinaryDistinctString key;
    bool isObject;
  };

  void open(bool isObject) {
    // Deeper documents would exhaust the stack when the nested values are compared or destroyed.
    if (open_.size() >= JSONSerialization::maximumDepth) {
      throw nlohmann::json::out_of_range::create(
          410,
          "JSON nested deeper than " + std::to_string(JSONSerialization::maximumDepth) + " levels",
          nullptr);
    }
    open_.push_back(Level{{}, {}, {}, isObject});
  }

  bool add(Config value) {
    if (open_.empty()) {
      result_ = std::move(value);
    } else if (open_.back().isObject) {
      open_.back().members.emplace_back(std::move(open_.back().key), std::move(value));
    } else {
      open_.back().elements.push_back(std::move(value));
    }
    return true;
  }

  bool close() {
    Level level = std::move(open_.back());
    open_.pop_back();
    if (!level.isObject) return add(Config(std::move(level.elements)));
    Config::Dictionary members;
    members.reserve(level.members.size());
    // A key that occurs twice keeps its later value.
    for (auto& [key, value] : level.members)
      members.insert_or_assign(std::move(key), std::move(value));
    return add(Config(std::move(members)));
  }

  std::vector<Level> open_;
  Config result_;
};

}  // namespace

nlohmann::json JSONSerialization::bomPreservingJsonObject(std::string_view data) {
  return platform::text::parseJson(data);
}

Config JSONSerialization::bomPreservingConfig(std::string_view data) {
  ConfigBuilder builder;
  nlohmann::json::sax_parse(data.begin(), data.end(), &builder);
  return builder.result();
}

}  // namespace morvane
