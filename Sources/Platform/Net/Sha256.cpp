/*
 * Computes a SHA-256 digest incrementally through OpenSSL's EVP interface. A hidden Context owns
 * the EVP_MD_CTX, so the header never includes OpenSSL. Callers construct, call update any number
 * of times, then call hexDigest once to finish.
 */
#include "Platform/Net/Sha256.h"

#include <openssl/evp.h>

#include <new>

namespace platform::net {

struct Sha256::Context {
  // Allocated when the context is built and freed in the destructor, so one object owns the handle
  // for its whole life.
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(digest); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  // A failed allocation or a failed digest set-up both surface as std::bad_alloc, before any
  // update can run.
  if (!context_->digest || EVP_DigestInit_ex(context_->digest, EVP_sha256(), nullptr) != 1)
    throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(context_->digest, bytes.data(), bytes.size());
}

std::string Sha256::hexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->digest, digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  // Each byte becomes two characters, high nibble first: 0x3a gives "3a", and the 32-byte digest
  // gives 64 characters.
  for (unsigned int i = 0; i < length; ++i) text += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
  return text;
}

}  // namespace platform::net
