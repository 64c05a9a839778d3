/*
 * Owns any nonnegative descriptor and closes it on destruction or when another is move-assigned
 * over it. A moved-from object holds -1.
 */
#include "Platform/Files/Descriptor.h"

#include <unistd.h>

namespace platform::files {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  // Skipped on self-assignment, which would otherwise close the descriptor it keeps.
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace platform::files
