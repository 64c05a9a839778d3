// Small operations on URL texts, built on libcurl's URL parser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::net {

// Percent-encodes everything outside the characters a path segment may hold, "/" included.
std::string percentEncodedPathComponent(std::string_view text);

// Percent-encodes each "/"-separated segment, keeping the separators.
std::string percentEncodedPath(std::string_view text);

// `base` with `encodedPath` (already percent-encoded) appended to its path, one "/" between them.
// Throws UrlError (badURL) when `base` is not an absolute http(s) URL.
std::string appendingPath(const std::string& base, std::string_view encodedPath);

// The decoded last segment of the URL's path ("" for none).
std::string lastPathComponent(const std::string& url);

// The URL without user name, password, query and fragment, where signed or private URLs carry
// their secrets: fit to show in messages. A text that is not a URL comes back as "(invalid URL)".
std::string urlWithoutCredentials(const std::string& url);

// True when the text is an absolute URL with a host, or starts with "//".
bool hasHost(std::string_view url);

// For a redirect whose Location has no host: `original` with its path and query replaced by the
// Location's, scheme, host and port kept. Nothing when Location has a host or the result is not a
// URL.
std::optional<std::string> relativeRedirectTarget(const std::string& original,
                                                  std::string_view location);

}  // namespace platform::net
