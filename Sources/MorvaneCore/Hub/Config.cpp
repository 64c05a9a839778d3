/*
 * Implements Config as a variant over text, integer, Boolean, float, shared dictionary, shared
 * array, token and null. The variant's order matches the Case enum, so kind() is just the variant
 * index. Values come either from a parsed document, where the constructor folds Booleans into
 * integers, or from decode, which reverses encode and so keeps Booleans and [id, text] tokens.
 * Readers return only the stored case, except boolean(). Member lookup falls back to the
 * snake_case key from uncamelCase. Equality compares Booleans and integer–float pairs loosely
 * before comparing case by case.
 */
#include "MorvaneCore/Hub/Config.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "MorvaneCore/Hub/ConfigNumber.h"
#include "MorvaneCore/Hub/Utf16.h"
#include "MorvaneCore/NumberText.h"

namespace morvane {
namespace {

// Merges several lambdas into one visitor, used by std::visit in description() and encode().
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for clang 14 (and so clang-tidy), which does not deduce aggregates' arguments.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

bool isUppercaseLetter(UChar32 c) {
  // Titlecase letters count as uppercase too, so they also start a new snake_case word.
  int8_t type = u_charType(c);
  return type == U_UPPERCASE_LETTER || type == U_TITLECASE_LETTER;
}

// Full lower-casing of one code point (it may become several).
std::u16string lowercasedScalar(UChar32 c) {
  char16_t source[2];
  int32_t sourceLength = 0;
  // One scalar needs at most two units; the unchecked append is fed only from well-formed text by
  // uncamelCase.
  U16_APPEND_UNSAFE(source, sourceLength, c);
  char16_t result[8];
  UErrorCode status = U_ZERO_ERROR;
  // Eight units bound the expansion; on any failure, overflow included, the code point is kept
  // unchanged.
  int32_t length = u_strToLower(result, 8, source, sourceLength, "", &status);
  if (U_FAILURE(status)) return std::u16string(source, static_cast<size_t>(sourceLength));
  return std::u16string(result, static_cast<size_t>(length));
}

float nearestFloat(double number) {
  // Values within the float range and NaN convert directly; infinities have a magnitude above
  // FLT_MAX and take the path below.
  if (std::fabs(number) <= FLT_MAX || std::isnan(number)) return static_cast<float>(number);
  // Halfway between FLT_MAX and the next power of two still rounds down to FLT_MAX.
  constexpr double halfway = 0x1.ffffffp127;
  float magnitude = std::fabs(number) < halfway ? FLT_MAX : std::numeric_limits<float>::infinity();
  // The magnitude here exceeds FLT_MAX, so the number is never zero and its sign decides; -1e39
  // becomes negative infinity.
  return std::copysign(magnitude, static_cast<float>(number > 0 ? 1 : -1));
}

}  // namespace

// The double is kept in `precise`, so preciseFloating() returns the number as it was read.
Config::Config(double number) : value_(Floating{nearestFloat(number), number}) {}

Config::Config(const nlohmann::json& parsed) {
  using Type = nlohmann::json::value_t;
  switch (parsed.type()) {
    case Type::object: {
      Dictionary members;
      members.reserve(parsed.size());
      for (const auto& [key, member] : parsed.items()) {
        // Keys are compared by units, so differently normalised spellings stay separate members.
        members.insert_or_assign(BinaryDistinctString(key), Config(member));
      }
      *this = Config(std::move(members));
      break;
    }
    case Type::array: {
      Array elements;
      elements.reserve(parsed.size());
      // Each element recurses through this constructor, so nested Booleans also become integers.
      for (const auto& element : parsed) elements.emplace_back(element);
      *this = Config(std::move(elements));
      break;
    }
    case Type::string:
      value_ = BinaryDistinctString(parsed.get_ref<const std::string&>());
      break;
    case Type::boolean:
      // Parsed Booleans are stored as integers, so kind() reports integer, and boolean() still
      // reads them through integer() == 1.
      value_ = int64_t{parsed.get<bool>() ? 1 : 0};
      break;
    case Type::number_integer:
      value_ = parsed.get<int64_t>();
      break;
    case Type::number_unsigned:
      *this = ConfigNumber::fromUnsigned(parsed.get<uint64_t>());
      break;
    case Type::number_float:
      *this = ConfigNumber::fromDouble(parsed.get<double>());
      break;
    default:
      break;  // null, and binary values, which JSON text cannot hold
  }
}

Config Config::dictionary(std::initializer_list<std::pair<BinaryDistinctString, Config>> members) {
  Dictionary result;
  // Duplicate keys keep the last value given.
  for (const auto& [key, value] : members) result.insert_or_assign(key, value);
  return Config(std::move(result));
}

std::optional<Config> Config::member(const BinaryDistinctString& key) const {
  const Dictionary* members = dictionary();
  if (!members) return std::nullopt;
  auto found = members->find(key);
  // The exact key is tried first, so a dictionary holding both "modelType" and "model_type"
  // answers with the former.
  if (found == members->end()) found = members->find(uncamelCase(key));
  // A dictionary without the key yields a null Config rather than nullopt, which keeps "missing"
  // distinct from "not a dictionary".
  if (found == members->end()) return Config();
  return found->second;
}

Config Config::operator[](const BinaryDistinctString& key) const {
  // Both "not a dictionary" and "missing" collapse into null here.
  return member(key).value_or(Config());
}

const BinaryDistinctString* Config::binaryDistinctString() const {
  return std::get_if<BinaryDistinctString>(&value_);
}

std::optional<std::string> Config::string() const {
  if (const auto* text = binaryDistinctString()) return text->string();
  return std::nullopt;
}

std::optional<int64_t> Config::integer() const {
  if (const auto* number = std::get_if<int64_t>(&value_)) return *number;
  return std::nullopt;
}

std::optional<float> Config::floating() const {
  if (const auto* number = std::get_if<Floating>(&value_)) return number->value;
  return std::nullopt;
}

std::optional<double> Config::preciseFloating() const {
  if (const auto* number = std::get_if<Floating>(&value_)) return number->precise;
  return std::nullopt;
}

const Config::Array* Config::array() const {
  const auto* elements = std::get_if<std::shared_ptr<const Array>>(&value_);
  return elements ? elements->get() : nullptr;
}

const Config::Dictionary* Config::dictionary() const {
  const auto* members = std::get_if<std::shared_ptr<const Dictionary>>(&value_);
  return members ? members->get() : nullptr;
}

std::optional<bool> Config::boolean() const {
  // The bool case is only met for values built by Config(bool) or by decode.
  if (const auto* flag = std::get_if<bool>(&value_)) return *flag;
  // Any integer answers: 1 is true, and 2 or 0 is false, never nothing.
  if (auto number = integer()) return *number == 1;
  if (const auto* text = binaryDistinctString()) {
    // Full lower-casing makes "TRUE" and "T" match.
    std::u16string lower = text->lowercased().value();
    if (lower == u"true" || lower == u"t" || lower == u"1") return true;
    if (lower == u"false" || lower == u"f" || lower == u"0") return false;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> Config::get() const {
  const Array* elements = array();
  if (!elements) return std::nullopt;
  std::vector<std::string> texts;
  for (const Config& element : *elements) {
    // Non-text elements are skipped, so ["a", 1, "b"] gives {"a", "b"}.
    if (auto text = element.string()) texts.push_back(std::move(*text));
  }
  return texts;
}

std::optional<Config::Token> Config::token() const {
  if (const auto* token = std::get_if<Token>(&value_)) return *token;
  const Array* elements = array();
  // The array form puts the text first and the id second, the reverse of Token's order: ["hello",
  // 5] becomes Token(5, "hello").
  if (!elements || elements->size() != 2) return std::nullopt;
  const auto* text = (*elements)[0].binaryDistinctString();
  auto id = (*elements)[1].integer();
  if (!text || !id) return std::nullopt;
  return Token(static_cast<uint64_t>(*id), *text);
}

bool operator==(const Config& a, const Config& b) {
  using Case = Config::Case;
  // Both sides are compared through boolean(), so true equals 1 and "t". If either side has no
  // Boolean reading, such as null or a float, they are unequal.
  if (a.kind() == Case::boolean || b.kind() == Case::boolean) {
    std::optional<bool> left = a.boolean();
    std::optional<bool> right = b.boolean();
    return left && right && *left == *right;
  }
  if (a.kind() == Case::integer && b.kind() == Case::floating) {
    // The integer is rounded to float before comparing, so 16777217 equals 16777216.0.
    return static_cast<float>(*a.integer()) == *b.floating();
  }
  // Swaps the operands to reuse the integer–float branch above.
  if (a.kind() == Case::floating && b.kind() == Case::integer) return b == a;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Case::dictionary: {
      const auto& left = *a.dictionary();
      const auto& right = *b.dictionary();
      // After the size check, each key is looked up on the right and its value compared with this
      // loose equality, so {"a": 1} equals {"a": true}.
      if (left.size() != right.size()) return false;
      for (const auto& [key, value] : left) {
        auto found = right.find(key);
        if (found == right.end() || !(found->second == value)) return false;
      }
      return true;
    }
    case Case::array:
      // The vector comparison applies this operator element by element, so arrays are compared
      // loosely as well.
      return *a.array() == *b.array();
    default:
      return a.value_ == b.value_;  // texts by units, numbers and tokens by value, null always
  }
}

std::string Config::description() const {
  return std::visit(
      Overloaded{// Built with append: g++ 12 warns falsely (-Wrestrict) on "literal" + std::string.
                 [](const BinaryDistinctString& text) {
                   return std::string(1, '"').append(text.string()).append(1, '"');
                 },
                 [](int64_t number) { return std::to_string(number); },
                 [](bool flag) { return std::string(flag ? "true" : "false"); },
                 [](const Floating& number) { return NumberText::describe(number.value); },
                 [](const std::shared_ptr<const Dictionary>& members) {
                   // An empty dictionary prints as "{[:]}"; otherwise members follow the hash
                   // table's order, for example "{[a: 1]}".
                   if (members->empty()) return std::string("{[:]}");
                   std::string text;
                   for (const auto& [key, value] : *members) {
                     text += (text.empty() ? "" : ", ") + key.string() + ": " + value.description();
                   }
                   return "{[" + text + "]}";
                 },
                 [](const std::shared_ptr<const Array>& elements) {
                   std::string text;
                   for (const Config& element : *elements) {
                     text += (text.empty() ? "" : ", ") + element.description();
                   }
                   // For example "[[1, 2]]"; the elements are described recursively.
                   return "[[" + text + "]]";
                 },
                 [](const Token& token) {
                   // Prints the id, then the unquoted text, as in "(5, hello)".
                   return std::string(1, '(')
                       .append(std::to_string(token.first))
                       .append(", ")
                       .append(token.second.string())
                       .append(1, ')');
                 },
                 [](Null) { return std::string("null"); }},
      value_);
}

nlohmann::json Config::encode() const {
  return std::visit(
      Overloaded{[](const BinaryDistinctString& text) -> nlohmann::json { return text.string(); },
                 [](int64_t number) -> nlohmann::json { return number; },
                 [](bool flag) -> nlohmann::json { return flag; },
                 [](const Floating& number) -> nlohmann::json { return number.value; },
                 [](const std::shared_ptr<const Dictionary>& members) -> nlohmann::json {
                   nlohmann::json object = nlohmann::json::object();
                   for (const auto& [key, value] : *members) object[key.string()] = value.encode();
                   return object;
                 },
                 [](const std::shared_ptr<const Array>& elements) -> nlohmann::json {
                   nlohmann::json list = nlohmann::json::array();
                   for (const Config& element : *elements) list.push_back(element.encode());
                   return list;
                 },
                 [](const Token& token) -> nlohmann::json {
                   // Written as [id, text] so that decode recognises it as a token.
                   return nlohmann::json::array({token.first, token.second.string()});
                 },
                 [](Null) -> nlohmann::json { return nullptr; }},
      value_);
}

Config Config::decode(const nlohmann::json& json) {
  using Type = nlohmann::json::value_t;
  switch (json.type()) {
    case Type::boolean:
      return Config(json.get<bool>());
    case Type::array:
      // Any two-element array of a non-negative integer and a string decodes as a token, since the
      // parser reads non-negative integers as unsigned.
      if (json.size() == 2 && json[0].is_number_unsigned() && json[1].is_string()) {
        return Config(Token(json[0].get<uint64_t>(), json[1].get<std::string>()));
      } else {
        Array elements;
        for (const auto& element : json) elements.push_back(decode(element));
        return Config(std::move(elements));
      }
    case Type::object: {
      Dictionary members;
      for (const auto& [key, value] : json.items()) {
        members.insert_or_assign(BinaryDistinctString(key), decode(value));
      }
      return Config(std::move(members));
    }
    default:
      // Numbers and texts reach the document constructor, so whole numbers become integers there
      // as well.
      return Config(json);  // null, numbers and texts read as when built from a document
  }
}

BinaryDistinctString Config::uncamelCase(const BinaryDistinctString& text) {
  // Made well formed first, so the unchecked decoding below never meets a lone surrogate.
  std::u16string units = Utf16::wellFormed(text.value());
  std::u16string result;
  result.reserve(units.size() + 4);
  bool previousWasUppercase = false;
  size_t i = 0;
  while (i < units.size()) {
    size_t start = i;
    UChar32 c;
    // Advances `i` by one or two units and yields the code point.
    U16_NEXT_UNSAFE(units.data(), i, c);
    bool uppercase = isUppercaseLetter(c);
    if (uppercase) {
      // An underscore goes only before the first letter of an uppercase run, and never at the
      // start, so "HTTPServer" becomes "httpserver" and "modelType" becomes "model_type".
      if (start > 0 && !previousWasUppercase) result.push_back(u'_');
      result += lowercasedScalar(c);
    } else {
      // Anything that is not an uppercase letter is copied as its original units.
      result.append(units, start, i - start);
    }
    previousWasUppercase = uppercase;
  }
  return BinaryDistinctString(std::move(result));
}

}  // namespace morvane
