// HTTP/1.1 requests over libcurl, run on the calling thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Net/HttpHeaders.h"

namespace platform::net {

struct HttpRequest {
  HttpRequest() = default;
  explicit HttpRequest(std::string url, std::string method = "GET")
      : url(std::move(url)), method(std::move(method)) {}

  std::string url;
  std::string method = "GET";  // "GET", "HEAD" or "POST"
  HttpHeaders headers;
  std::optional<std::string> body;  // sent as the request's content (with POST)
  // Idle limit: the request fails with timedOut when no byte moves for this long (connecting
  // included). A slow but steady transfer never times out.
  std::chrono::milliseconds timeout{60'000};
  // Total limit: the request fails with timedOut when it has not ended this long after it started,
  // however steadily bytes move. None by default.
  std::optional<std::chrono::milliseconds> deadline;
  // 0: a redirect comes back as the response; otherwise redirects are followed up to this many.
  int maxRedirects = 0;
};

struct HttpResponse {
  long statusCode = 0;
  HttpHeaders headers;
  std::string url;  // the URL that answered, after any redirects followed
};

class HttpClient {
 public:
  using ResponseHandler = std::function<void(const HttpResponse&)>;
  using BodyHandler = std::function<void(std::string_view)>;

  // Sends `request`. `onResponse` runs once with the final response's status and headers as soon
  // as they have arrived, before any body bytes reach `onBody`. An exception thrown by a handler
  // ends the transfer and is rethrown. Transport failures, header values holding CR or LF and
  // cancellation of the current task throw UrlError.
  HttpResponse send(const HttpRequest& request, const ResponseHandler& onResponse,
                    const BodyHandler& onBody) const;

  // Sends `request` and returns the whole body with the response.
  std::pair<std::string, HttpResponse> fetch(const HttpRequest& request) const;
};

}  // namespace platform::net
