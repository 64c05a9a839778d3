/*
 * Wraps libcurl's CURLU parser to build, inspect and clean URL texts. parse turns a text into an
 * owned handle, and part reads one component back as a std::string. The public functions each
 * parse, change or read parts, then let libcurl reassemble the URL. The percent helpers work on
 * raw bytes and never touch libcurl.
 */
#include "Platform/Net/Url.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

#include "Platform/Net/UrlError.h"

namespace platform::net {
namespace {

// Lets UrlHandle release the handle with curl_url_cleanup on every way out, throws included.
struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// Gives null when the handle cannot be allocated or libcurl rejects the text; with flags 0 a text
// without a scheme is rejected.
UrlHandle parse(const std::string& url) {
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return nullptr;
  return handle;
}

// Nothing when libcurl cannot give the part, for example when it is absent; otherwise libcurl's
// string is copied and then freed with curl_free.
std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(handle, which, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string result(text);
  curl_free(text);
  return result;
}

// Letters, digits and the listed marks stay as they are; "/", "?", "#", "%", space and every byte
// of 0x80 or above get encoded.
bool isPathCharacter(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "a%2Fb" becomes "a/b"; a "%" without two hexadecimal digits after it, as in "%zz" or a trailing
// "%4", is kept as written.
std::string percentDecoded(std::string_view text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        result.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    result.push_back(text[i]);
  }
  return result;
}

}  // namespace

// Works byte by byte, so "a b/é" becomes "a%20b%2F%C3%A9", with both UTF-8 bytes of é encoded.
std::string percentEncodedPathComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result;
  for (unsigned char c : text) {
    if (isPathCharacter(c)) {
      result.push_back(static_cast<char>(c));
    } else {
      result += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return result;
}

std::string percentEncodedPath(std::string_view text) {
  std::string result;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = text.find('/', start);
    // On the last segment slash is npos, so the length wraps and substr clamps it to the end of
    // the text; "a b/c" gives "a%20b/c".
    result += percentEncodedPathComponent(text.substr(start, slash - start));
    if (slash == std::string_view::npos) return result;
    result.push_back('/');
    start = slash + 1;
  }
}

std::string appendingPath(const std::string& base, std::string_view encodedPath) {
  UrlHandle handle = parse(base);
  const auto scheme = handle ? part(handle.get(), CURLUPART_SCHEME) : std::nullopt;
  if (!scheme || (*scheme != "http" && *scheme != "https")) {
    throw UrlError(UrlError::Case::badURL, "Invalid URL: " + base);
  }
  std::string path = part(handle.get(), CURLUPART_PATH).value_or("/");
  if (path.empty() || path.back() != '/') path.push_back('/');
  while (!encodedPath.empty() && encodedPath.front() == '/') encodedPath.remove_prefix(1);
  path += encodedPath;
  if (curl_url_set(handle.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) {
    throw UrlError(UrlError::Case::badURL, "Invalid URL path: " + path);
  }
  return part(handle.get(), CURLUPART_URL).value_or(base);
}

std::string lastPathComponent(const std::string& url) {
  UrlHandle handle = parse(url);
  std::string path = handle ? part(handle.get(), CURLUPART_PATH).value_or("") : url;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  return percentDecoded(slash == std::string::npos ? path : path.substr(slash + 1));
}

std::string urlWithoutCredentials(const std::string& url) {
  UrlHandle handle = parse(url);
  if (!handle) return "(invalid URL)";
  // Clearing a part that is absent does no harm, so the results are not checked. Scheme, host,
  // port and path survive.
  for (const CURLUPart secret :
       {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT})
    curl_url_set(handle.get(), secret, nullptr, 0);
  return part(handle.get(), CURLUPART_URL).value_or("(invalid URL)");
}

bool hasHost(std::string_view url) {
  // A text starting with "//" counts as having a host without being parsed.
  if (url.starts_with("//")) return true;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  // A scheme must come before the first ':', so "/p?x=a:b" fails here before libcurl sees it.
  for (char c : url.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  }
  UrlHandle handle = parse(std::string(url));
  return handle && part(handle.get(), CURLUPART_HOST).has_value();
}

std::optional<std::string> relativeRedirectTarget(const std::string& original,
                                                  std::string_view location) {
  if (hasHost(location)) return std::nullopt;
  // Dropping the fragment first keeps a "?" that comes after "#" from being taken as the start of
  // a query.
  location = location.substr(0, location.find('#'));
  const std::size_t question = location.find('?');
  const std::string path(location.substr(0, question));
  // With a host present, a path must be absolute to form a URL.
  if (!path.starts_with('/')) return std::nullopt;
  UrlHandle handle = parse(original);
  if (!handle) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const std::string query =
      question == std::string_view::npos ? "" : std::string(location.substr(question + 1));
  if (curl_url_set(handle.get(), CURLUPART_QUERY, query.empty() ? nullptr : query.c_str(), 0) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  curl_url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return part(handle.get(), CURLUPART_URL);
}

}  // namespace platform::net
