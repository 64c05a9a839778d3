#include "Model/SpeechModelFailure.h"

#include "MorvaneCore/Hub/HubClientError.h"
#include "Platform/Concurrency/ErrorDescription.h"
#include "Telvari/Utilities/Constants.h"

namespace quibrant {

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
  return platform::describe(error);
}

}  // namespace quibrant
