/*
 * Runs one HTTP request on the calling thread by driving a libcurl easy handle through its own
 * multi handle, so send's loop can check cancellation, the idle limit and the deadline between
 * polls. The header and body callbacks share a Transfer with send. onHeaderLine resets the headers
 * for each response block and delivers when the final block ends, and onBodyData delivers before
 * passing on any chunk. Both park a handler's exception for send to rethrow once curl stops.
 */
#include "Platform/Net/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

#include "Platform/Concurrency/Cancellation.h"
#include "Platform/Net/UrlError.h"

namespace platform::net {
namespace {

using Clock = std::chrono::steady_clock;

// curl_global_init runs once per process, on whichever thread sends first.
void initialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
  CURL* easy = nullptr;
  bool followsRedirects = false;
  const HttpClient::ResponseHandler* onResponse = nullptr;
  const HttpClient::BodyHandler* onBody = nullptr;
  HttpResponse response;
  // Guards deliver so onResponse runs at most once, whichever of the callbacks or send reaches it
  // first.
  bool delivered = false;
  std::exception_ptr error;
  // Set when the Transfer is built and on every header line and body chunk, so connecting counts
  // against the idle limit too.
  Clock::time_point lastActivity = Clock::now();

  void deliver() {
    if (delivered) return;
    delivered = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.statusCode);
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
      response.url = url;
    if (*onResponse) (*onResponse)(response);
  }
};

// curl hands over each header line with its CRLF, which the trailing trim removes.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// True when the header block that just ended is the final response: not an interim 1xx answer and
// not a redirect that curl is about to follow.
bool isFinalResponse(const Transfer& transfer) {
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return false;
  // A 3xx without Location is final even with redirects on, since curl has nowhere to follow it.
  return !(transfer.followsRedirects && status >= 300 && status <= 399 &&
           transfer.response.headers.value("Location"));
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  const std::string_view line = trimmed(std::string_view(data, size * count));
  transfer.lastActivity = Clock::now();
  // Every status line starts a new block (interim, redirect or final), so fields from earlier
  // blocks are dropped.
  if (line.starts_with("HTTP/")) {
    transfer.response.headers = HttpHeaders();
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    transfer.response.headers.add(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
  } else if (line.empty() && isFinalResponse(transfer)) {
    // The response is known once its headers end, so a body that then breaks off or stalls is a
    // failure after the response, not a failure to obtain it.
    try {
      transfer.deliver();
    } catch (...) {
      transfer.error = std::current_exception();
      // Returning less than was given makes curl abort with a write error; send rethrows the
      // parked exception instead.
      return 0;
    }
  }
  return size * count;
}

size_t onBodyData(char* data, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  transfer.lastActivity = Clock::now();
  try {
    // This is a no-op once the headers have delivered; otherwise it still puts onResponse before
    // the first chunk.
    transfer.deliver();
    if (*transfer.onBody) (*transfer.onBody)(std::string_view(data, size * count));
  } catch (...) {
    transfer.error = std::current_exception();
    return 0;
  }
  return size * count;
}

// Unlisted codes become unknown; send's message still carries curl's own text.
UrlError::Case caseFor(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return UrlError::Case::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
      return UrlError::Case::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return UrlError::Case::cannotConnectToHost;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      return UrlError::Case::networkConnectionLost;
    case CURLE_URL_MALFORMAT:
      return UrlError::Case::badURL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return UrlError::Case::unsupportedURL;
    case CURLE_TOO_MANY_REDIRECTS:
      return UrlError::Case::tooManyRedirects;
    case CURLE_SSL_CACERT_BADFILE:
      return UrlError::Case::cannotLoadTrustedCertificates;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return UrlError::Case::serverCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return UrlError::Case::secureConnectionFailed;
    default:
      return UrlError::Case::unknown;
  }
}

void checkHeaderText(std::string_view text) {
  // A CR or LF would end the header line early and start another field.
  if (text.find_first_of("\r\n") != std::string_view::npos) {
    throw UrlError(UrlError::Case::invalidHeader, "Header field holds a line break");
  }
}

std::unique_ptr<curl_slist, ListDeleter> headerList(const HttpHeaders& headers) {
  std::unique_ptr<curl_slist, ListDeleter> list;
  for (const auto& [name, value] : headers.fields()) {
    checkHeaderText(name);
    checkHeaderText(value);
    if (name.empty() || name.find(':') != std::string::npos) {
      throw UrlError(UrlError::Case::invalidHeader, "Invalid header name: " + name);
    }
    // curl sends "Name;" as a field with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (!extended) throw std::bad_alloc();
    // curl_slist_append returns the new head, or null while leaving the old list intact, so
    // ownership is handed over only on success.
    list.release();
    list.reset(extended);
  }
  return list;
}

}  // namespace

HttpResponse HttpClient::send(const HttpRequest& request, const ResponseHandler& onResponse,
                              const BodyHandler& onBody) const {
  initialiseCurl();
  auto headers = headerList(request.headers);
  if (request.body) {
    // Without this curl waits for a "100 Continue" before sending a larger body.
    curl_slist* extended = curl_slist_append(headers.get(), "Expect:");
    if (!extended) throw std::bad_alloc();
    headers.release();
    headers.reset(extended);
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) throw std::bad_alloc();

  Transfer transfer;
  transfer.easy = easy.get();
  transfer.followsRedirects = request.maxRedirects > 0;
  transfer.onResponse = &onResponse;
  transfer.onBody = &onBody;
  // Zeroed so that an empty first byte means curl left no message and its generic text is used.
  char errorText[CURL_ERROR_SIZE] = {};

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A request given up (deadline, idle limit, cancel) while its name is still being looked up
  // would otherwise wait for the resolver thread, as long as the name server takes.
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  // Only http and https are allowed, for the first URL and for any redirect.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.maxRedirects > 0 ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(request.maxRedirects));
  // The connect timeout reuses the idle limit, at least 1 ms because 0 would mean curl's default.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<long long>(1, request.timeout.count())));
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBodyData);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
  if (request.body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body->data());
  }
  // HEAD uses NOBODY so curl expects no body; GET is curl's default; other methods go out as
  // given, with POSTFIELDS as the body.
  if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const Clock::time_point start = Clock::now();
  curl_multi_add_handle(multi.get(), e);
  const std::stop_token stop = currentStopToken();
  // Polls wake every quarter of the idle limit, clamped to 1–50 ms: a 100 ms limit polls every 25
  // ms, and a 60 s limit every 50 ms.
  const int pollMs = static_cast<int>(std::clamp<long long>(request.timeout.count() / 4, 1, 50));
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    curl_multi_perform(multi.get(), &running);
    // With one handle, zero running means it has finished, successfully or not; its code comes
    // from the DONE message.
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      break;
    }
    curl_multi_poll(multi.get(), nullptr, 0, pollMs, nullptr);
    // Cancellation comes from the current task's stop token, read once before the loop.
    if (stop.stop_requested()) {
      curl_multi_remove_handle(multi.get(), e);
      throw UrlError(UrlError::Case::cancelled, "cancelled");
    }
    const Clock::time_point now = Clock::now();
    // Idle time counts from the last header or body activity; the deadline counts from just before
    // the handle was added.
    if (now - transfer.lastActivity > request.timeout ||
        (request.deadline && now - start > *request.deadline)) {
      curl_multi_remove_handle(multi.get(), e);
      throw UrlError(UrlError::Case::timedOut, "The request timed out.");
    }
  }
  curl_multi_remove_handle(multi.get(), e);
  // A handler's exception takes precedence over curl's result, which is then the write error that
  // the callback forced.
  if (transfer.error) std::rethrow_exception(transfer.error);
  if (result != CURLE_OK) {
    throw UrlError(caseFor(result), errorText[0] ? errorText : curl_easy_strerror(result));
  }
  // Runs onResponse now if no callback has; otherwise this is a no-op.
  transfer.deliver();
  return transfer.response;
}

std::pair<std::string, HttpResponse> HttpClient::fetch(const HttpRequest& request) const {
  std::string body;
  // The empty ResponseHandler is tested before any call, so only the body is collected.
  HttpResponse response = send(request, {}, [&](std::string_view data) { body.append(data); });
  return {std::move(body), std::move(response)};
}

}  // namespace platform::net
