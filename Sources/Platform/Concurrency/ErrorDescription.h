// Text for an error caught as an exception_ptr, where it is reported rather than rethrown.
#pragma once

#include <exception>
#include <string>

namespace platform {

// what() of a standard exception, else "unknown error".
std::string describe(const std::exception_ptr& error);

}  // namespace platform
