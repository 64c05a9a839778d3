// Reading and writing the engine's records as JSON: one codec per value type, strict member
// checks, and errors that name the failing member.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace telvari {

// Members are written in the order the code adds them.
using Json = nlohmann::ordered_json;

// Failure to read or write a record as JSON.
class JSONCodingError : public std::exception {
 public:
  enum class Case { keyNotFound, typeMismatch, dataCorrupted, invalidValue };

  JSONCodingError(Case kind, std::string codingPath, std::string description)
      : kind_(kind), codingPath_(std::move(codingPath)), description_(std::move(description)) {}

  Case kind() const { return kind_; }
  // Where the failure happened, such as "segments[0].start"; empty for the top level.
  const std::string& codingPath() const { return codingPath_; }
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Case kind_;
  std::string codingPath_;
  std::string description_;
};

// Specialised for every type the engine writes to or reads from JSON.
template <class T>
struct JSONCodec;

template <class T>
Json encodeJSON(const T& value) {
  return JSONCodec<T>::encode(value);
}

template <class T>
T decodeJSON(const Json& json, const std::string& path = "") {
  return JSONCodec<T>::decode(json, path);
}

// `path` extended by a member name or an array index.
std::string memberPath(const std::string& path, const std::string& key);
std::string elementPath(const std::string& path, size_t index);
// "a string", "a number", ...: what a mismatch message says it found.
std::string jsonKindText(const Json& json);
JSONCodingError typeMismatch(const std::string& path, const std::string& expected,
                             const Json& found);

template <>
struct JSONCodec<bool> {
  static Json encode(bool value) { return value; }
  static bool decode(const Json& json, const std::string& path);
};

template <>
struct JSONCodec<int64_t> {
  static Json encode(int64_t value) { return value; }
  static int64_t decode(const Json& json, const std::string& path);
};

// Written as the shortest decimal that reads back as the same 32-bit float ("0.2", not
// "0.20000000298023224"); a non-finite value cannot be written.
template <>
struct JSONCodec<float> {
  static Json encode(float value);
  static float decode(const Json& json, const std::string& path);
};

// A non-finite value cannot be written.
template <>
struct JSONCodec<double> {
  static Json encode(double value);
  static double decode(const Json& json, const std::string& path);
};

template <>
struct JSONCodec<std::string> {
  static Json encode(const std::string& value) { return value; }
  static std::string decode(const Json& json, const std::string& path);
};

template <class T>
struct JSONCodec<std::vector<T>> {
  static Json encode(const std::vector<T>& values) {
    Json array = Json::array();
    for (const auto& value : values) array.push_back(JSONCodec<T>::encode(value));
    return array;
  }
  static std::vector<T> decode(const Json& json, const std::string& path) {
    if (!json.is_array()) throw typeMismatch(path, "an array", json);
    std::vector<T> values;
    values.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i)
      values.push_back(JSONCodec<T>::decode(json[i], elementPath(path, i)));
    return values;
  }
};

// A value that may be absent, for members that are always written: absent is null.
template <class T>
struct JSONCodec<std::optional<T>> {
  static Json encode(const std::optional<T>& value) {
    return value ? JSONCodec<T>::encode(*value) : Json();
  }
  static std::optional<T> decode(const Json& json, const std::string& path) {
    if (json.is_null()) return std::nullopt;
    return JSONCodec<T>::decode(json, path);
  }
};

// A map with integer keys is an object whose member names are the keys in decimal.
template <class V>
struct JSONCodec<std::map<int64_t, V>> {
  static Json encode(const std::map<int64_t, V>& map) {
    Json object = Json::object();
    for (const auto& [key, value] : map) object[std::to_string(key)] = JSONCodec<V>::encode(value);
    return object;
  }
  static std::map<int64_t, V> decode(const Json& json, const std::string& path);
};

int64_t decodeIntegerKey(const std::string& key, const std::string& path);

template <class V>
std::map<int64_t, V> JSONCodec<std::map<int64_t, V>>::decode(const Json& json,
                                                             const std::string& path) {
  if (!json.is_object()) throw typeMismatch(path, "a dictionary", json);
  std::map<int64_t, V> map;
  for (const auto& [key, value] : json.items()) {
    const std::string itemPath = memberPath(path, key);
    map[decodeIntegerKey(key, itemPath)] = JSONCodec<V>::decode(value, itemPath);
  }
  return map;
}

// Reads the members of one JSON object.
class JSONObjectReader {
 public:
  // Throws a type mismatch when `json` is not an object.
  JSONObjectReader(const Json& json, std::string path);

  // A missing member is a key-not-found error.
  template <class T>
  T required(const std::string& key) const {
    auto member = object_.find(key);
    if (member == object_.end()) throw keyNotFound(key);
    return JSONCodec<T>::decode(*member, memberPath(path_, key));
  }

  // A missing or null member reads as absent.
  template <class T>
  std::optional<T> optional(const std::string& key) const {
    auto member = object_.find(key);
    if (member == object_.end() || member->is_null()) return std::nullopt;
    return JSONCodec<T>::decode(*member, memberPath(path_, key));
  }

  const Json& object() const { return object_; }
  const std::string& path() const { return path_; }

 private:
  JSONCodingError keyNotFound(const std::string& key) const;

  const Json& object_;
  std::string path_;
};

// Writes the member only when the value is present.
template <class T>
void encodeOptionalMember(Json& object, const std::string& key, const std::optional<T>& value) {
  if (value) object[key] = JSONCodec<T>::encode(*value);
}

}  // namespace telvari
