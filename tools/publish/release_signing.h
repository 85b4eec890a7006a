#pragma once

// The publisher's secret key and its signatures.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "core/release_statement.h"
#include "core/signature.h"

namespace launcher::publish {

// A publisher's Ed25519 secret key, wiped from memory when it goes.
class SecretKey {
 public:
  SecretKey() = default;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  SecretKey(SecretKey&& other) noexcept;
  SecretKey& operator=(SecretKey&& other) noexcept;
  ~SecretKey();

  // The key of a 32-byte seed.
  static SecretKey fromSeed(std::span<const uint8_t, 32> seed);

  const PublicKey& publicKey() const { return publicKey_; }
  StatementSignature sign(std::string_view message) const;

 private:
  std::array<uint8_t, 64> secret_{};
  PublicKey publicKey_{};
};

// Writes a new secret key to `file` (its seed in base64, readable by the
// owner alone) and returns it; never replaces an existing file.
Result<SecretKey> generateSecretKey(const std::filesystem::path& file);

// The key a file written by generateSecretKey holds.
Result<SecretKey> readSecretKey(const std::filesystem::path& file);

}  // namespace launcher::publish
