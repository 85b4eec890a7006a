// Release signing keys: made, read from their file, and signing.

#include "tools/publish/release_signing.h"

#include <fstream>

#include <sodium.h>

#include "base/path_text.h"
#include "base/text.h"
#include "base/text_format.h"
#include "platform/platform.h"

namespace launcher::publish {
namespace {

// Makes, stores, loads and applies an Ed25519 signing key through libsodium. The key file holds
// just the 32-byte seed as base64 text; fromSeed derives the secret and the public key from it, so
// generateSecretKey and a later readSecretKey arrive at the same pair. The mode here lets only the
// file's owner read and write it.
constexpr unsigned kSecretKeyMode = 0600;

std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

// An array has no buffer to hand over, so a move copies the 64 bytes; zeroing the source then
// leaves the secret in one object.
SecretKey::SecretKey(SecretKey&& other) noexcept : secret_(other.secret_), publicKey_(other.publicKey_) {
  sodium_memzero(other.secret_.data(), other.secret_.size());
}

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
  // Without this check a move onto itself would zero the key.
  if (this != &other) {
    secret_ = other.secret_;
    publicKey_ = other.publicKey_;
    sodium_memzero(other.secret_.data(), other.secret_.size());
  }
  return *this;
}

SecretKey::~SecretKey() { sodium_memzero(secret_.data(), secret_.size()); }

SecretKey SecretKey::fromSeed(std::span<const uint8_t, 32> seed) {
  SecretKey key;
  crypto_sign_seed_keypair(key.publicKey_.data(), key.secret_.data(), seed.data());
  return key;
}

StatementSignature SecretKey::sign(std::string_view message) const {
  StatementSignature signature{keyIdOf(publicKey_), {}};
  crypto_sign_detached(signature.signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret_.data());
  return signature;
}

Result<SecretKey> generateSecretKey(const std::filesystem::path& file) {
  // sodium_init returns 1 when the library was already initialised, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return fail(Error("libsodium could not be initialised: no random source"));
  std::array<uint8_t, 32> seed{};
  randombytes_buf(seed.data(), seed.size());
  SecretKey key = SecretKey::fromSeed(seed);
  std::string text = encodeBase64(seed) + "\n";
  sodium_memzero(seed.data(), seed.size());
  auto out = platform::File::open(file, platform::OpenMode::kExclusive, kSecretKeyMode);
  Result<void> written = out ? out->write(text) : Result<void>(fail(out.error()));
  // An error that shows only at the close still counts as a failed write.
  if (written && out) written = out->close();
  // Wiped before the outcome is checked, so the failing path clears it too.
  sodium_memzero(text.data(), text.size());
  if (!written) return fail(errorf("could not write the secret key %s: %w", file, written.error()));
  return key;
}

Result<SecretKey> readSecretKey(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A 32-byte seed is 44 base64 characters with padding, so a key file and its newline fit with
  // room to spare.
  std::string text(256, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer ends the read with eof and fail set, which is the normal case.
  // One that never opened has no eof and a count of zero.
  if (in.bad() || (!in.eof() && in.gcount() == 0)) return fail(errorf("could not read the secret key %s", file));
  text.resize(static_cast<size_t>(in.gcount()));
  auto seed = decodeStrictBase64(trimSpace(text));
  sodium_memzero(text.data(), text.size());
  if (!seed || seed->size() != 32) {
    if (seed) sodium_memzero(seed->data(), seed->size());
    return fail(errorf("%s is not a secret key written by launcher-publish keygen", file));
  }
  SecretKey key = SecretKey::fromSeed(std::span<const uint8_t, 32>(bytesOf(*seed).first<32>()));
  sodium_memzero(seed->data(), seed->size());
  return key;
}

}  // namespace launcher::publish
