// Transport failures of HTTP requests, the counterpart of the platform's URL errors.
#pragma once

#include <stdexcept>
#include <string>

namespace platform::net {

class UrlError : public std::runtime_error {
 public:
  enum class Case {
    cancelled,
    timedOut,
    cannotFindHost,
    cannotConnectToHost,
    networkConnectionLost,
    badURL,
    unsupportedURL,
    tooManyRedirects,
    invalidHeader,
    // TLS: no trusted certificates to check the server's with (no CA bundle on the system), a
    // server certificate that does not verify, and a handshake that fails otherwise.
    cannotLoadTrustedCertificates,
    serverCertificateUntrusted,
    secureConnectionFailed,
    unknown,
  };

  UrlError(Case code, const std::string& description)
      : std::runtime_error(description), code_(code) {}

  Case code() const { return code_; }

 private:
  Case code_;
};

}  // namespace platform::net
