/*
 * Rethrows a stored exception only to read its message, giving text to report.
 */
#include "Platform/Concurrency/ErrorDescription.h"

namespace platform {

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace platform
