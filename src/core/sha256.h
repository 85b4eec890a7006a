#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace launcher {

using Sha256Digest = std::array<uint8_t, 32>;

// An incremental SHA-256 (OpenSSL EVP, which uses the CPU's SHA instructions).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const char> bytes);
  // The digest of everything fed so far; the hasher starts over afterwards.
  Sha256Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Digest text: 64 lower-case hexadecimal digits, high nibble first.
std::string digestText(const Sha256Digest& digest);

}  // namespace launcher
