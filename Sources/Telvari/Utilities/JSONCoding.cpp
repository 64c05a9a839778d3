/*
 * Implements the non-template parts of the JSON codecs: path building, mismatch and range errors,
 * the scalar codecs and the object reader. Decoders put the coding path of the value they read
 * into any JSONCodingError they throw, while encoders throw with an empty path. Numbers are
 * checked to fit before conversion, so an out-of-range value becomes a dataCorrupted error instead
 * of a silent wrap.
 */
#include "Telvari/Utilities/JSONCoding.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "MorvaneCore/NumberText.h"

namespace telvari {

std::string memberPath(const std::string& path, const std::string& key) {
  // Used together with elementPath: memberPath(elementPath("segments", 0), "start") gives
  // "segments[0].start". An empty base gives the bare key, so top-level members have no leading
  // dot.
  return path.empty() ? key : path + "." + key;
}

std::string elementPath(const std::string& path, size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

std::string jsonKindText(const Json& json) {
  if (json.is_null()) return "null";
  if (json.is_boolean()) return "a bool";
  if (json.is_number()) return "a number";
  if (json.is_string()) return "a string";
  if (json.is_array()) return "an array";
  return "a dictionary";
}

JSONCodingError typeMismatch(const std::string& path, const std::string& expected,
                             const Json& found) {
  return JSONCodingError(
      JSONCodingError::Case::typeMismatch, path,
      "Expected to decode " + expected + " but found " + jsonKindText(found) + " instead.");
}

namespace {

JSONCodingError numberDoesNotFit(const std::string& path, const Json& json, const char* type) {
  return JSONCodingError(JSONCodingError::Case::dataCorrupted, path,
                         "Parsed JSON number <" + json.dump() + "> does not fit in " + type + ".");
}

JSONCodingError notFinite(double value) {
  return JSONCodingError(
      JSONCodingError::Case::invalidValue, "",
      "Unable to encode " + morvane::NumberText::describe(value) + " directly in JSON.");
}

}  // namespace

bool JSONCodec<bool>::decode(const Json& json, const std::string& path) {
  if (!json.is_boolean()) throw typeMismatch(path, "Bool", json);
  return json.get<bool>();
}

int64_t JSONCodec<int64_t>::decode(const Json& json, const std::string& path) {
  if (json.is_number_unsigned()) {
    // Unsigned values are handled first because the parser stores a number such as
    // 9223372036854775808 as unsigned, and a plain cast of it would wrap.
    if (json.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      throw numberDoesNotFit(path, json, "Int");
    }
    return static_cast<int64_t>(json.get<uint64_t>());
  }
  if (json.is_number_integer()) return json.get<int64_t>();
  if (json.is_number_float()) {
    // 1.0 is an integer written as a decimal; 1.5 or 1e300 is not.
    const double value = json.get<double>();
    // The upper bound is exclusive because 2^63 is a double but not an int64. -2^63 is both, so it
    // is allowed.
    if (value == std::trunc(value) && value >= -0x1p63 && value < 0x1p63)
      return static_cast<int64_t>(value);
    throw numberDoesNotFit(path, json, "Int");
  }
  throw typeMismatch(path, "Int", json);
}

Json JSONCodec<float>::encode(float value) {
  if (!std::isfinite(value)) throw notFinite(value);
  // The double nearest to the float's shortest decimal prints as that decimal and reads back
  // as the same float.
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  *end = '\0';
  // Example: 0.2f prints as "0.2", strtod turns that into the double 0.2, and that double is what
  // the JSON writer prints.
  return std::strtod(text, nullptr);
}

float JSONCodec<float>::decode(const Json& json, const std::string& path) {
  if (!json.is_number()) throw typeMismatch(path, "Float", json);
  const double value = json.get<double>();
  // Only magnitudes above the largest float are rejected. Tiny values such as 1e-50 are converted
  // and may round to zero.
  if (std::fabs(value) > std::numeric_limits<float>::max())
    throw numberDoesNotFit(path, json, "Float");
  return static_cast<float>(value);
}

Json JSONCodec<double>::encode(double value) {
  if (!std::isfinite(value)) throw notFinite(value);
  return value;
}

double JSONCodec<double>::decode(const Json& json, const std::string& path) {
  if (!json.is_number()) throw typeMismatch(path, "Double", json);
  return json.get<double>();
}

std::string JSONCodec<std::string>::decode(const Json& json, const std::string& path) {
  if (!json.is_string()) throw typeMismatch(path, "String", json);
  return json.get<std::string>();
}

int64_t decodeIntegerKey(const std::string& key, const std::string& path) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
  // from_chars accepts a leading minus but no plus sign or spaces. "12a" fails the end check, an
  // overflowing key fails with result_out_of_range, and the empty key is rejected explicitly.
  if (error != std::errc() || end != key.data() + key.size() || key.empty()) {
    throw JSONCodingError(JSONCodingError::Case::dataCorrupted, path,
                          "Expected Int key but found \"" + key + "\" instead.");
  }
  return value;
}

JSONObjectReader::JSONObjectReader(const Json& json, std::string path)
    : object_(json), path_(std::move(path)) {
  // The reader keeps a reference to `json`, so that value must outlive the reader.
  if (!json.is_object()) throw typeMismatch(path_, "a dictionary", json);
}

JSONCodingError JSONObjectReader::keyNotFound(const std::string& key) const {
  return JSONCodingError(JSONCodingError::Case::keyNotFound, memberPath(path_, key),
                         "No value associated with key \"" + key + "\".");
}

}  // namespace telvari
