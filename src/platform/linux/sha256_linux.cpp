// SHA-256 on OpenSSL for Linux.

#include <openssl/evp.h>

#include <memory>

#include "platform/platform.h"

namespace launcher::platform {
namespace {

// Fetched once: OpenSSL 3 looks the algorithm up under a lock on every
// EVP_sha256() initialisation, which verifying many small files pays per file.
const EVP_MD* sha256Algorithm() {
  struct Free {
    void operator()(EVP_MD* algorithm) const { EVP_MD_free(algorithm); }
  };
  static const std::unique_ptr<EVP_MD, Free> algorithm(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  return algorithm ? algorithm.get() : EVP_sha256();
}

}  // namespace

struct Sha256Engine::State {
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> evp{EVP_MD_CTX_new()};
};

Sha256Engine::Sha256Engine() : state_(std::make_unique<State>()) {
  EVP_DigestInit_ex(state_->evp.get(), sha256Algorithm(), nullptr);
}

Sha256Engine::~Sha256Engine() = default;

void Sha256Engine::update(std::span<const char> bytes) {
  EVP_DigestUpdate(state_->evp.get(), bytes.data(), bytes.size());
}

Sha256Digest Sha256Engine::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->evp.get(), digest.data(), &length);
  EVP_DigestInit_ex(state_->evp.get(), sha256Algorithm(), nullptr);
  return digest;
}

}  // namespace launcher::platform
