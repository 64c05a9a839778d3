// Incremental SHA-256 digest (OpenSSL).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform::net {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);

  // The digest as 64 lower-case hexadecimal characters; ends the computation.
  std::string hexDigest();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace platform::net
