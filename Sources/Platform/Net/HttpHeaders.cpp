/*
 * Case-insensitive lookup and replacement over the ordered field list. set removes every matching
 * field and then appends one, so a replaced field moves to the end.
 */
#include "Platform/Net/HttpHeaders.h"

#include <algorithm>

namespace platform::net {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // ASCII-only folding: A–Z become a–z by adding 32, and other bytes compare exactly.
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

void HttpHeaders::set(std::string_view name, std::string_view value) {
  remove(name);
  add(name, value);
}

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& field) { return equalsIgnoringCase(field.first, name); });
}

std::optional<std::string> HttpHeaders::value(std::string_view name) const {
  for (const auto& [fieldName, fieldValue] : fields_) {
    if (equalsIgnoringCase(fieldName, name)) return fieldValue;
  }
  return std::nullopt;
}

}  // namespace platform::net
