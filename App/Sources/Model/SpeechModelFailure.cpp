/*
 * Turns a speech-model download or load failure into panel text. The hub named in every message is
 * the store's own endpoint, or the default remote one when none is set. For a download or network
 * failure, the hub client error is searched for a nested transport error. Three certificate and
 * secure-connection cases get a specific hint; any other gets a generic unreachable sentence.
 */
#include "Model/SpeechModelFailure.h"

#include <optional>

#include "MorvaneCore/Hub/HubClientError.h"
#include "Platform/Concurrency/ErrorDescription.h"
#include "Platform/Net/UrlError.h"
#include "Telvari/Utilities/Constants.h"

namespace quibrant {
namespace {

using platform::net::UrlError;

// The transport failure that the hub client's error holds, if any.
std::optional<UrlError::Case> transportFailure(const std::exception& failure) {
  try {
    // Rethrows the exception nested in `failure`, if any. A failure that nests nothing, or nests
    // something other than a UrlError, yields nothing.
    std::rethrow_if_nested(failure);
  } catch (const UrlError& error) {
    return error.code();
  } catch (...) {
  }
  return std::nullopt;
}

// What to do about a hub whose secure connection fails, or nothing for any other failure.
std::optional<std::string> tlsFailureMessage(UrlError::Case failure, const std::string& hub) {
  switch (failure) {
    case UrlError::Case::cannotLoadTrustedCertificates:
      return "The model hub at " + hub +
             " cannot be checked: this system has no trusted certificates to check it with. "
             "Install the ca-certificates package.";
    case UrlError::Case::serverCertificateUntrusted:
      return "The model hub at " + hub +
             " presents a certificate that does not verify. Check HF_ENDPOINT and the system "
             "clock.";
    case UrlError::Case::secureConnectionFailed:
      return "The model hub at " + hub +
             " cannot open a secure connection. Check that HF_ENDPOINT names a hub that speaks "
             "https.";
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string speechModelFailureMessage(const std::exception_ptr& error,
                                      const WhisperModelStore& store) {
  using morvane::Hub::HubClientError;
  const std::string hub =
      store.location().endpoint.value_or(telvari::Constants::defaultRemoteEndpoint());
  try {
    std::rethrow_exception(error);
  } catch (const HubClientError& failure) {
    switch (failure.errorCase()) {
      case HubClientError::Case::downloadError:
      case HubClientError::Case::networkError:
        if (const auto transport = transportFailure(failure)) {
          if (auto message = tlsFailureMessage(*transport, hub)) return *message;
        }
        return "The model hub at " + hub +
               " cannot be reached. Check the network connection, or set HF_ENDPOINT to a hub "
               "that answers.";
      case HubClientError::Case::fileNotFound:
        // The revision is what the hub does not know when it has no such repository.
        if (failure.payload() == "main")
          return "The model hub at " + hub + " has no model " + store.checkpointRepository() + ".";
        break;
      default:
        break;
    }
  } catch (...) {
  }
  // Reached for every error that is not a hub client error, and for hub cases without a message of
  // their own.
  return platform::describe(error);
}

}  // namespace quibrant
